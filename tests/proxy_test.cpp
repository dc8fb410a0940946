// Proxies from the environment, proved with a real tinyproxy on loopback.
#include "net/http_client.h"
#include "support/https_server.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Tries a TCP connect to the loopback port; used to tell when the proxy is listening.
bool accepts_connections(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// tinyproxy in the foreground with a config file written here.
class TinyProxy {
public:
    // Makes up to five attempts, each on a fresh port, in case the port chosen is taken before the
    // proxy binds it. pid_ is set only once the port accepts connections, and that ends the loop.
    TinyProxy() {
        for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
            port_ = unused_loopback_port();
            // Listens and allows clients on loopback only, and logs at Info level into the temp
            // folder, where tunnels() reads the log.
            write_file(dir_ / "tinyproxy.conf", "Port " + std::to_string(port_) +
                                                    "\n"
                                                    "Listen 127.0.0.1\n"
                                                    "Timeout 30\n"
                                                    "MaxClients 20\n"
                                                    "Allow 127.0.0.1\n"
                                                    "LogLevel Info\n"
                                                    "LogFile \"" +
                                                    (dir_ / "tinyproxy.log").string() + "\"\n");
            std::string program = "/usr/bin/tinyproxy";
            std::string conf = (dir_ / "tinyproxy.conf").string();
            // -d keeps the proxy in the foreground, so the spawned pid is the proxy itself and can
            // be killed and reaped; -c gives the config path.
            char* argv[] = {program.data(), const_cast<char*>("-d"), const_cast<char*>("-c"),
                            conf.data(), nullptr};
            pid_t pid = 0;
            // If the spawn fails, pid_ stays 0 and running() reports false.
            if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
                return;
            // Waits at most 500 × 10 ms = 5 s for the port to open.
            for (int i = 0; i < 500 && !accepts_connections(port_); ++i)
                std::this_thread::sleep_for(10ms);
            if (accepts_connections(port_)) {
                pid_ = pid;
            } else {
                // A proxy that never listened is killed and reaped before the next attempt.
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    }
    ~TinyProxy() {
        if (pid_ > 0) {
            // Terminated and reaped, so no process outlives the test.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool running() const { return pid_ > 0; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // How many tunnels the proxy has been asked for so far.
    std::size_t tunnels() const {
        std::string log = read_file(dir_ / "tinyproxy.log");
        std::size_t count = 0;
        // Each tunnel request adds one line containing this text. Searching again from at + 1
        // counts every match once.
        const std::string request = "): CONNECT ";
        for (std::size_t at = log.find(request); at != std::string::npos;
             at = log.find(request, at + 1))
            ++count;
        return count;
    }

private:
    TempDir dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = 0;
};

// Every case sets or clears all eight, so variables from the test's own environment cannot change
// the route.
const char* const kProxyVars[] = {"HTTPS_PROXY", "https_proxy", "ALL_PROXY",  "all_proxy",
                                  "NO_PROXY",    "no_proxy",    "HTTP_PROXY", "http_proxy"};

} // namespace

// The rows show the routing rules. HTTPS_PROXY wins over https_proxy, and both win over ALL_PROXY
// and all_proxy. A chosen proxy that is dead means Offline, with no direct fallback. NO_PROXY
// naming the host or its parent domain bypasses the proxy, and NO_PROXY wins over no_proxy.
// HTTP_PROXY is ignored for https.
TEST(Proxy, EnvironmentChoosesTheRoute) {
#ifndef LAUNCHER_TEST_HOOKS
    GTEST_SKIP() << "needs a build with the test hooks";
#endif
    TinyProxy proxy;
    ASSERT_TRUE(proxy.running()) << "tinyproxy did not start";
    HttpsServer server;
    server.install_profile();
    server.on("GET", "/launcher/status", HttpReply(200, "{}"));
    const std::string live = proxy.url();
    // A loopback port with nothing listening, so a request through it can only fail.
    const std::string dead = "http://127.0.0.1:" + std::to_string(unused_loopback_port());

    enum class Route { Proxy, Direct, Offline };
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        Route route;
    };
    const Case cases[] = {
        {"no variables", {}, Route::Direct},
        {"HTTPS_PROXY", {{"HTTPS_PROXY", live}}, Route::Proxy},
        {"https_proxy", {{"https_proxy", live}}, Route::Proxy},
        {"upper case wins", {{"HTTPS_PROXY", live}, {"https_proxy", dead}}, Route::Proxy},
        {"ALL_PROXY", {{"ALL_PROXY", live}}, Route::Proxy},
        {"all_proxy", {{"all_proxy", live}}, Route::Proxy},
        {"HTTPS_PROXY before ALL_PROXY",
         {{"HTTPS_PROXY", dead}, {"ALL_PROXY", live}},
         Route::Offline},
        {"a dead proxy", {{"HTTPS_PROXY", dead}}, Route::Offline},
        {"NO_PROXY names the host",
         {{"HTTPS_PROXY", dead}, {"NO_PROXY", "api.corvantis.gg"}},
         Route::Direct},
        {"no_proxy names the domain",
         {{"HTTPS_PROXY", dead}, {"no_proxy", "corvantis.gg"}},
         Route::Direct},
        {"NO_PROXY names another host",
         {{"HTTPS_PROXY", dead}, {"NO_PROXY", "example.org"}},
         Route::Offline},
        {"NO_PROXY wins over no_proxy",
         {{"HTTPS_PROXY", live}, {"NO_PROXY", "example.org"}, {"no_proxy", "api.corvantis.gg"}},
         Route::Proxy},
        {"HTTP_PROXY is not for https",
         {{"HTTP_PROXY", dead}, {"http_proxy", dead}},
         Route::Direct},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<ScopedEnv>> env;
        for (const char* var : kProxyVars) {
            auto it = c.env.find(var);
            // Variables the case does not name get nullopt, which leaves them unset for this case.
            env.push_back(std::make_unique<ScopedEnv>(
                var, it == c.env.end() ? std::nullopt : std::optional(it->second)));
        }
        // Baselines taken before the request. Offline adds no server request. Direct adds one
        // request and no tunnel. Proxy adds one of each.
        std::size_t tunnels_before = proxy.tunnels();
        std::size_t requests_before = server.requests().size();
        // A 5-second timeout and a 4096-byte cap on the response body.
        auto got = http_get_limited("https://api.corvantis.gg/launcher/status", 5s, 4096);
        if (c.route == Route::Offline) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().kind, ServiceErrorKind::Offline) << got.error().message;
            EXPECT_EQ(server.requests().size(), requests_before);
            continue;
        }
        ASSERT_TRUE(got) << service_error_text(got.error());
        EXPECT_EQ(*got, "{}");
        EXPECT_EQ(server.requests().size(), requests_before + 1);
        EXPECT_EQ(proxy.tunnels(), tunnels_before + (c.route == Route::Proxy ? 1 : 0));
    }
}
