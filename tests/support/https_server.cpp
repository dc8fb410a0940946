/*
 * Runs an HTTPS server on a free loopback port, with a CA and server certificate made when it
 * starts. Every request goes through one dispatch function that records the request and looks up a
 * reply by exact method and path. Impl holds the state shared between the test thread and the
 * server's worker threads: the routes and received lists, guarded by one mutex, and a stopping
 * flag with a condition variable. The destructor uses that flag to cut short delays, hangs and
 * chunk pauses. Tests register replies with on(), then point the launcher at the server through
 * profile(), install_profile() or write_test_profile().
 */
#include "support/https_server.h"

#include "main/test_hooks.h"
#include "support/temp_dir.h"

#include <httplib.h>
#include <loopback_tls.h>
#include <nlohmann/json.hpp>
#include <openssl/pem.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <strings.h>
#include <thread>

namespace {

const char* const kApiHost = "api.corvantis.gg";
const char* const kDownloadsHost = "downloads.hollowlight.games";

// Turns each failed set-up step into an exception, so the constructor stops at the first step that
// fails.
void check(bool ok, const std::string& what) {
    if (!ok)
        throw std::runtime_error("test certificate: " + what);
}

// Writes the CA certificate in PEM form; this is the file that profiles name as ca_file.
void write_pem(const std::filesystem::path& file, X509* cert) {
    FILE* out = std::fopen(file.c_str(), "w");
    check(out != nullptr, "cannot write the CA file");
    PEM_write_X509(out, cert);
    std::fclose(out);
}

// The length check is needed because strncasecmp only compares a.size() bytes: without it, "Host"
// would match "Hostname".
bool equal_nocase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

HttpReply HttpReply::chunked(std::vector<std::string> chunks,
                             std::chrono::milliseconds chunk_delay) {
    HttpReply reply;
    reply.chunks = std::move(chunks);
    reply.chunk_delay = chunk_delay;
    return reply;
}

HttpReply HttpReply::never() {
    HttpReply reply;
    reply.hang = true;
    return reply;
}

HttpReply HttpReply::cut_off(std::string body) {
    HttpReply reply(200, std::move(body));
    reply.cut_short = true;
    return reply;
}

// Scans in received order, so with repeated names the first one wins; header("content-type")
// matches "Content-Type".
std::string ReceivedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (equal_nocase(key, name))
            return value;
    }
    return "";
}

bool ReceivedRequest::has_header(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& h) { return equal_nocase(h.first, name); });
}

// dir owns the folder holding ca.pem, so the CA file lasts exactly as long as the server.
struct HttpsServer::Impl {
    TempDir dir;
    loopback_tls::Identity ca;
    loopback_tls::Identity server_identity;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;

    // Guards stopping, routes and received; it is mutable so that const queries can lock it.
    mutable std::mutex mu;
    std::condition_variable stop_cv;
    bool stopping = false;
    std::map<std::pair<std::string, std::string>, HttpHandler> routes;
    std::vector<ReceivedRequest> received;

    // Waits for the duration; true when the server is stopping.
    bool wait_or_stop(std::chrono::milliseconds duration) {
        std::unique_lock lock(mu);
        return stop_cv.wait_for(lock, duration, [&] { return stopping; });
    }

    // The request is recorded before the route lookup, so a request that gets a 404 still shows in
    // requests() and request_count().
    void serve(const httplib::Request& req, httplib::Response& res) {
        ReceivedRequest got;
        got.method = req.method;
        got.path = req.path;
        got.body = req.body;
        for (const auto& [key, value] : req.headers)
            got.headers.emplace_back(key, value);
        // The handler is copied out under the lock and called after the lock is released, so a
        // slow handler does not hold up other requests or calls to on().
        HttpHandler handler;
        {
            std::lock_guard lock(mu);
            received.push_back(got);
            auto it = routes.find({req.method, req.path});
            if (it != routes.end())
                handler = it->second;
        }
        if (!handler) {
            res.status = 404;
            return;
        }
        HttpReply reply = handler(got);
        // Waits on stop_cv rather than sleeping, so the destructor's notify_all ends the wait. A
        // delayed reply still answers after a stop wakes it, while a hanging one returns without
        // setting a status.
        if (reply.delay.count() > 0 || reply.hang) {
            std::unique_lock lock(mu);
            if (reply.hang)
                stop_cv.wait(lock, [&] { return stopping; });
            else
                stop_cv.wait_for(lock, reply.delay, [&] { return stopping; });
            if (stopping && reply.hang)
                return;
        }
        res.status = reply.status;
        for (const auto& [key, value] : reply.headers)
            res.set_header(key.c_str(), value);
        if (!reply.chunks.empty()) {
            // The provider runs after serve returns, so it must own the chunks through a
            // shared_ptr rather than refer to the local reply.
            auto chunks = std::make_shared<std::vector<std::string>>(std::move(reply.chunks));
            auto pause = reply.chunk_delay;
            res.set_chunked_content_provider(
                reply.content_type, [this, chunks, pause](size_t, httplib::DataSink& sink) {
                    for (const std::string& chunk : *chunks) {
                        // A pause cut short by the stop returns false, which ends the response in
                        // the middle of the stream.
                        if (pause.count() > 0 && wait_or_stop(pause))
                            return false;
                        sink.write(chunk.data(), chunk.size());
                    }
                    sink.done();
                    return true;
                });
        } else if (reply.cut_short) {
            auto body = std::make_shared<std::string>(std::move(reply.body));
            // Announces size + 1 bytes. The provider writes everything from the offset, then
            // returns false once the offset reaches the body size. Example: body "abc" announces 4
            // bytes, sends 3, then the connection closes.
            res.set_content_provider(body->size() + 1, reply.content_type,
                                     [body](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset < body->size()) {
                                             sink.write(body->data() + offset,
                                                        body->size() - offset);
                                             return true;
                                         }
                                         return false; // closes the connection
                                     });
        } else {
            res.set_content(reply.body, reply.content_type);
        }
    }
};

HttpsServer::HttpsServer() : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    // Both the CA and the server certificate are valid for one week from start-up.
    const std::chrono::hours week(7 * 24);
    auto ca = loopback_tls::make_authority("Launcher test CA", week);
    // error() is only read when ok() is false.
    check(ca.ok(), ca.ok() ? "" : ca.error());
    s.ca = std::move(ca).value();
    auto identity = loopback_tls::make_server_identity(s.ca, week);
    check(identity.ok(), identity.ok() ? "" : identity.error());
    s.server_identity = std::move(identity).value();
    ca_file_ = s.dir / "ca.pem";
    write_pem(ca_file_, s.ca.cert.get());

    s.server = std::make_unique<httplib::SSLServer>(s.server_identity.cert.get(),
                                                    s.server_identity.key.get());
    check(s.server->is_valid(), "the HTTPS server did not accept its certificate");
    // Every method and any path goes to serve, which does its own exact-match lookup. Capturing
    // Impl by reference holds because impl_ keeps it at a fixed heap address.
    auto serve = [&s](const httplib::Request& req, httplib::Response& res) { s.serve(req, res); };
    s.server->Get(".*", serve);
    s.server->Post(".*", serve);
    s.server->Put(".*", serve);
    s.server->Delete(".*", serve);
    s.server->Patch(".*", serve);
    s.server->Options(".*", serve);
    // Letting the system pick the port allows several servers to run at once without clashing.
    int port = s.server->bind_to_any_port("127.0.0.1");
    check(port > 0, "bind");
    port_ = static_cast<std::uint16_t>(port);
    s.thread = std::thread([&s] { s.server->listen_after_bind(); });
    // Polls for up to about 5000 ms for the listener to start; if it never starts, the constructor
    // returns anyway.
    for (int i = 0; i < 5000 && !s.server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Sets stopping and notifies before calling stop(), so handlers blocked in a hang or delay return
// and the listen thread can be joined.
HttpsServer::~HttpsServer() {
    {
        std::lock_guard lock(impl_->mu);
        impl_->stopping = true;
    }
    impl_->stop_cv.notify_all();
    impl_->server->stop();
    if (impl_->thread.joinable())
        impl_->thread.join();
}

void HttpsServer::on(const std::string& method, const std::string& path, HttpReply reply) {
    // Wraps a fixed reply in a handler that returns a copy of it, so the same reply serves any
    // number of requests.
    on(method, path, [reply](const ReceivedRequest&) { return reply; });
}

void HttpsServer::on(const std::string& method, const std::string& path, HttpHandler handler) {
    std::lock_guard lock(impl_->mu);
    // A second registration for the same method and path replaces the first.
    impl_->routes[{method, path}] = std::move(handler);
}

std::vector<ReceivedRequest> HttpsServer::requests() const {
    std::lock_guard lock(impl_->mu);
    // Returns a copy taken under the lock, so the caller can read it while requests keep arriving.
    return impl_->received;
}

std::size_t HttpsServer::request_count(const std::string& method, const std::string& path) const {
    std::lock_guard lock(impl_->mu);
    return static_cast<std::size_t>(std::count_if(
        impl_->received.begin(), impl_->received.end(),
        [&](const ReceivedRequest& r) { return r.method == method && r.path == path; }));
}

std::string HttpsServer::connect_to(const std::string& host) const {
    return host + ":443:127.0.0.1:" + std::to_string(port_);
}

TestProfile HttpsServer::profile(const std::vector<std::string>& extra_hosts) const {
    TestProfile profile;
    // The two built-in hosts always come first; extra hosts are appended without removing
    // duplicates.
    profile.connect_to.push_back(connect_to(kApiHost));
    profile.connect_to.push_back(connect_to(kDownloadsHost));
    for (const std::string& host : extra_hosts)
        profile.connect_to.push_back(connect_to(host));
    profile.ca_file = ca_file_.string();
    return profile;
}

void HttpsServer::install_profile(const std::vector<std::string>& extra_hosts) const {
    set_test_profile(profile(extra_hosts));
}

void write_test_profile(const std::filesystem::path& file, const TestProfile& profile) {
    nlohmann::json doc = {{"connect_to", profile.connect_to}, {"ca_file", profile.ca_file}};
    // The keys are left out of the file when empty rather than written as empty strings;
    // write_file creates the parent folders.
    if (!profile.manifest_key.empty())
        doc["manifest_key"] = profile.manifest_key;
    if (!profile.update_key.empty())
        doc["update_key"] = profile.update_key;
    write_file(file, doc.dump(2));
}
