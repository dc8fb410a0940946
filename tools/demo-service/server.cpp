/*
 * Runs the two local HTTPS hosts behind DemoServer. start copies the options and the site into an
 * Impl, then opens the API host and the downloads host in that order. Each host is either an
 * httplib server with its routes and its own listening thread, or a bound socket that refuses
 * connections. API requests go to AccountService members; download requests are answered from the
 * site's path table, with optional size or digest lies and paced delivery. stop raises the shared
 * stopping flag under the mutex, which wakes any paced download, and then stops and joins each
 * host.
 */
#include "server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using nlohmann::json;

namespace {

// One host: a listening HTTPS server, or a bound socket that refuses.
struct Host {
    // Stays the empty string until open_host names the host.
    const char* name = "";
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    // Holds -1 when the host listens; otherwise it is the refusing socket, which close_host
    // closes.
    int refusing_fd = -1;
    std::uint16_t port = 0;
};

// Binds 127.0.0.1 on a free port without listening: connections are refused.
Result<int> refusing_socket(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return err(std::string("socket: ") + std::strerror(errno));
    // The zeroed address leaves the port at 0, so bind picks a free port, which getsockname then
    // reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // errno is read before close, because close may change it.
        std::string text = std::strerror(errno);
        ::close(fd);
        return err("bind: " + text);
    }
    port = ntohs(address.sin_port);
    return fd;
}

void log_request(const char* host, const httplib::Request& req, const httplib::Response& res) {
    std::fprintf(stderr, "%s %s %s %d\n", host, req.method.c_str(), req.path.c_str(), res.status);
    std::fflush(stderr);
}

void answer_json(httplib::Response& res, const ApiAnswer& answer) {
    res.status = answer.status;
    res.set_content(answer.body.dump(), "application/json");
}

} // namespace

struct DemoServer::Impl {
    DemoOptions options;
    DownloadsSite site;
    AccountService* accounts = nullptr;
    Host api;
    Host downloads;

    std::mutex mu;
    std::condition_variable stop_cv;
    bool stopping = false;

    // Waits; true when the service is stopping.
    bool pause(std::chrono::milliseconds duration) {
        std::unique_lock lock(mu);
        // wait_for with a predicate returns the predicate's value, so a timeout gives false, while
        // a stop gives true at once, even one that came before the wait.
        return stop_cv.wait_for(lock, duration, [&] { return stopping; });
    }

    void route_api(httplib::SSLServer& server) {
        // Registers a POST route that hands the raw request body to the given AccountService
        // member and sends back its status and JSON.
        auto post = [this, &server](const char* path,
                                    ApiAnswer (AccountService::*call)(const std::string&)) {
            server.Post(path, [this, call](const httplib::Request& req, httplib::Response& res) {
                answer_json(res, (accounts->*call)(req.body));
            });
        };
        post("/launcher/signin", &AccountService::sign_in);
        post("/launcher/email", &AccountService::set_email);
        post("/launcher/reset/request", &AccountService::reset_request);
        post("/launcher/logout", &AccountService::logout);
        server.Get("/launcher/status", [this](const httplib::Request&, httplib::Response& res) {
            answer_json(res, accounts->status());
        });
    }

    void serve_download(const httplib::Request& req, httplib::Response& res) {
        auto it = site.files.find(req.path);
        // Paths must match a site entry exactly; any other path gets 404.
        if (it == site.files.end()) {
            res.status = 404;
            res.set_content("not found\n", "text/plain");
            return;
        }
        const ServedFile& served = it->second;
        // Entries with a file path are streamed from disk and take neither the lies nor the
        // pacing.
        if (!served.file.empty()) {
            serve_file(served, res);
            return;
        }
        if (!served.game_archive) {
            res.set_content(*served.bytes, served.content_type);
            return;
        }
        // This pointer shares ownership with the lambda below, so the bytes, original or altered,
        // live until the last piece is sent.
        auto bytes = served.bytes;
        if (options.lie == ArchiveLie::Size) {
            // Appends one byte, so the length no longer matches the manifest.
            bytes = std::make_shared<const std::string>(*bytes + "!");
        } else if (options.lie == ArchiveLie::Digest) {
            std::string changed = *bytes;
            // Flips every bit of the middle byte; for 10 bytes that is byte 5, which leaves the
            // length right but the SHA-256 wrong.
            changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0xff);
            bytes = std::make_shared<const std::string>(std::move(changed));
        }
        if (!options.slow_download_seconds) {
            res.set_content(*bytes, served.content_type);
            return;
        }
        // About ten pieces a second, spread over the asked time.
        const std::size_t pieces = static_cast<std::size_t>(*options.slow_download_seconds) * 10;
        // For example, 30 seconds and 3,000,000 bytes give 300 pieces of 10,001 bytes, one per 100
        // ms wait, about 30 s in all; the 1024-byte floor makes small archives finish sooner.
        const std::size_t piece = std::max<std::size_t>(1024, bytes->size() / pieces + 1);
        res.set_content_provider(
            bytes->size(), served.content_type,
            [this, bytes, piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // Returning false once the service stops ends the transfer instead of letting it
                // wait out its pace.
                if (pause(std::chrono::milliseconds(100)))
                    return false;
                std::size_t size = std::min(piece, bytes->size() - offset);
                return sink.write(bytes->data() + offset, size);
            });
    }

    // The size is read once per request; if it cannot be read, a 500 with no body is sent.
    static void serve_file(const ServedFile& served, httplib::Response& res) {
        std::error_code ec;
        auto size = std::filesystem::file_size(served.file, ec);
        if (ec) {
            res.status = 500;
            return;
        }
        auto file = std::make_shared<std::ifstream>(served.file, std::ios::binary);
        res.set_content_provider(
            static_cast<std::size_t>(size), served.content_type,
            [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                char buffer[65536];
                // Each call seeks to the requested offset, so the shared stream keeps no position
                // between calls; reads are capped at 64 KiB, and an empty read ends the answer.
                file->seekg(static_cast<std::streamoff>(offset));
                file->read(buffer, static_cast<std::streamsize>(std::min(length, sizeof buffer)));
                std::streamsize got = file->gcount();
                return got > 0 && sink.write(buffer, static_cast<std::size_t>(got));
            });
    }

    Status open_host(Host& host, const char* name, bool reachable, bool available,
                     const DemoKeys& keys, bool is_api) {
        host.name = name;
        // An unreachable host gets a port but no server and no thread.
        if (!reachable) {
            auto fd = refusing_socket(host.port);
            if (!fd)
                return err(fd.error());
            host.refusing_fd = *fd;
            return Status::success();
        }
        host.server =
            std::make_unique<httplib::SSLServer>(keys.server.cert.get(), keys.server.key.get());
        if (!host.server->is_valid())
            return err(std::string(name) + ": the HTTPS server did not accept its certificate");
        host.server->set_logger([name](const httplib::Request& req, const httplib::Response& res) {
            log_request(name, req, res);
        });
        if (!available) {
            auto unavailable = [](const httplib::Request&, httplib::Response& res) {
                res.status = 503;
                res.set_content("service unavailable\n", "text/plain");
            };
            // The ".*" pattern catches every path, so every GET and POST is answered with 503.
            host.server->Get(".*", unavailable);
            host.server->Post(".*", unavailable);
        } else if (is_api) {
            route_api(*host.server);
        } else {
            host.server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
                serve_download(req, res);
            });
        }
        // Binding before listening makes the chosen port known before the thread starts.
        int port = host.server->bind_to_any_port("127.0.0.1");
        if (port <= 0)
            return err(std::string(name) + ": cannot bind 127.0.0.1");
        host.port = static_cast<std::uint16_t>(port);
        httplib::SSLServer* server = host.server.get();
        host.thread = std::thread([server] { server->listen_after_bind(); });
        // Waits up to about 5000 × 1 ms for the listener to start, and returns success even if it
        // has not started by then.
        for (int i = 0; i < 5000 && !server->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Status::success();
    }

    void close_host(Host& host) {
        // Stopping the server first lets listen_after_bind return, so the join below can end;
        // resetting the descriptor to -1 means a second call does not close it again.
        if (host.server)
            host.server->stop();
        if (host.thread.joinable())
            host.thread.join();
        if (host.refusing_fd >= 0)
            ::close(host.refusing_fd);
        host.refusing_fd = -1;
    }
};

DemoServer::DemoServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DemoServer::~DemoServer() {
    stop();
}

Result<std::unique_ptr<DemoServer>> DemoServer::start(const DemoOptions& options,
                                                      const DemoKeys& keys, DownloadsSite site,
                                                      AccountService& accounts) {
    auto impl = std::make_unique<Impl>();
    impl->options = options;
    impl->site = std::move(site);
    impl->accounts = &accounts;
    // The constructor is private, so make_unique cannot be used here.
    std::unique_ptr<DemoServer> server(new DemoServer(std::move(impl)));
    Impl& s = *server->impl_;
    if (Status ok = s.open_host(s.api, "api", !covers(options.unreachable, HostSet::Api),
                                !covers(options.unavailable, HostSet::Api), keys, true);
        !ok)
        return err(ok.error());
    // If the downloads host fails, returning destroys the server, and its destructor stops the API
    // host that is already open.
    if (Status ok =
            s.open_host(s.downloads, "downloads", !covers(options.unreachable, HostSet::Downloads),
                        !covers(options.unavailable, HostSet::Downloads), keys, false);
        !ok)
        return err(ok.error());
    return server;
}

std::uint16_t DemoServer::api_port() const {
    return impl_->api.port;
}

std::uint16_t DemoServer::downloads_port() const {
    return impl_->downloads.port;
}

void DemoServer::stop() {
    {
        // The flag is set under the mutex before the notify, so any pause that checks it
        // afterwards returns at once; main calls stop, and the destructor calls it again.
        std::lock_guard lock(impl_->mu);
        impl_->stopping = true;
    }
    impl_->stop_cv.notify_all();
    impl_->close_host(impl_->api);
    impl_->close_host(impl_->downloads);
}
