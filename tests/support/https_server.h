// A real HTTPS server on 127.0.0.1 for tests.
//
// Each server makes its own certificate authority when it starts (nothing is
// read from disk) and a server certificate from it that is valid for the
// production names: api.corvantis.gg, downloads.hollowlight.games,
// hollowlight.games, corvantis.gg and *.hollowlight.games, *.corvantis.gg.
// The launcher reaches it through a test profile that maps those names to
// 127.0.0.1:port (curl connect-to texts) and trusts the server's CA file.
//
//   HttpsServer server;
//   server.on("GET", "/launcher/status", HttpReply{200, R"({"ok":true})"});
//   server.install_profile();                 // in-process calls
//   write_test_profile(dir / "profile.json", server.profile());  // launcher-headless
//
// A path without a registered reply answers 404 with an empty body.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct TestProfile;

struct HttpReply {
    HttpReply() = default;
    HttpReply(int status, std::string body = {},
              std::vector<std::pair<std::string, std::string>> headers = {})
        : status(status), body(std::move(body)), headers(std::move(headers)) {}

    // A chunked body, one chunk per element, with a pause before each.
    static HttpReply chunked(std::vector<std::string> chunks,
                             std::chrono::milliseconds chunk_delay = {});
    // Reads the request and never answers.
    static HttpReply never();
    // Announces one byte more than `body`, sends it, then closes.
    static HttpReply cut_off(std::string body);

    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // e.g. {"Location", "..."}
    std::string content_type = "application/json";
    // When not empty: the body is sent with chunked transfer encoding, one
    // chunk per element (and `body` is ignored).
    std::vector<std::string> chunks;
    // Pause before each chunk (the head goes out at once).
    std::chrono::milliseconds chunk_delay{0};
    // Waits this long before answering.
    std::chrono::milliseconds delay{0};
    // Reads the request and never answers (until the server stops).
    bool hang = false;
    // Announces one byte more than `body` holds, sends `body`, then closes
    // the connection: a body cut off in the middle.
    bool cut_short = false;
};

struct ReceivedRequest {
    std::string method;
    std::string path;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    // The first header of that name (case-insensitive); "" when absent.
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
};

using HttpHandler = std::function<HttpReply(const ReceivedRequest&)>;

class HttpsServer {
public:
    HttpsServer(); // starts serving at once
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::uint16_t port() const { return port_; }

    // PEM file of the CA that signed the server's certificate.
    const std::filesystem::path& ca_file() const { return ca_file_; }

    // Registers (or replaces) the answer for a method ("GET", "POST") and an
    // exact path. Safe while the server runs.
    void on(const std::string& method, const std::string& path, HttpReply reply);
    void on(const std::string& method, const std::string& path, HttpHandler handler);

    // Every request received so far, in arrival order.
    std::vector<ReceivedRequest> requests() const;
    std::size_t request_count(const std::string& method, const std::string& path) const;

    // "host:443:127.0.0.1:port" for one host name.
    std::string connect_to(const std::string& host) const;

    // A profile mapping the API host, the downloads host and `extra_hosts`
    // to this server, trusting its CA.
    TestProfile profile(const std::vector<std::string>& extra_hosts = {}) const;

    // set_test_profile(profile(extra_hosts)) for in-process calls.
    void install_profile(const std::vector<std::string>& extra_hosts = {}) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
    std::filesystem::path ca_file_;
};

// Writes a profile as the JSON file that QM_TEST_PROFILE names: connect_to,
// ca_file, and manifest_key / update_key when not empty.
void write_test_profile(const std::filesystem::path& file, const TestProfile& profile);
