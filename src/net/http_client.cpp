// The launcher's one HTTPS client recipe, on libcurl.
//
// Every call builds a fresh easy handle, so no connection, TLS session or
// cookie is carried from one call to the next. Only the options set here are
// in force: curl's own environment rules (proxies, CA folders) are switched
// off by setting each of them explicitly.
#include "net/http_client.h"

#include "main/home.h"
#include "net/root_certificates.h"

#ifdef LAUNCHER_TEST_HOOKS
#include "main/files.h"
#include "main/test_hooks.h"
#endif

#include <curl/curl.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>

namespace {

constexpr const char* kUserAgent = "CorvantisLauncher/0.2.1";
constexpr long kConnectTimeoutMs = 8000;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// Appends to a list; false when curl could not allocate.
bool append(List& list, const std::string& text) {
    curl_slist* grown = curl_slist_append(list.get(), text.c_str());
    if (!grown)
        return false;
    list.release();
    list.reset(grown);
    return true;
}

// The upper-case variable when set and not empty, else the lower-case one.
std::optional<std::string> proxy_var(const char* upper, const char* lower) {
    for (const char* name : {upper, lower}) {
        auto value = env_var(name);
        if (value && !value->empty())
            return value;
    }
    return std::nullopt;
}

// The proxy for HTTPS requests: HTTPS_PROXY, else ALL_PROXY; "" for direct.
std::string proxy_from_env() {
    if (auto https = proxy_var("HTTPS_PROXY", "https_proxy"))
        return *https;
    if (auto all = proxy_var("ALL_PROXY", "all_proxy"))
        return *all;
    return "";
}

std::string no_proxy_from_env() {
    return proxy_var("NO_PROXY", "no_proxy").value_or("");
}

// State shared with curl's callbacks during one transfer.
struct Transfer {
    CURL* handle = nullptr;
    const HttpHandlers* handlers = nullptr;
    bool head_done = false;
    bool stopped = false;
    long status = 0;
};

// Called for every header line. The blank line that ends a final (non-1xx)
// response head hands the status to on_head.
// Runs a caller's handler (when set) from a curl callback: the bytes are
// taken when it answers true; false or an exception stops the transfer.
template <class Handler, class Arg>
size_t pass_on(Transfer* transfer, size_t length, const Handler& handler, Arg arg) {
    bool go_on = true;
    try {
        if (handler)
            go_on = handler(arg);
    } catch (...) {
        go_on = false;
    }
    if (go_on)
        return length;
    transfer->stopped = true;
    return 0;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t length = size * count;
    std::string_view line(data, length);
    if (line != "\r\n" && line != "\n")
        return length;
    long status = 0;
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || transfer->head_done)
        return length; // an interim 1xx head, or trailers
    transfer->head_done = true;
    transfer->status = status;
    return pass_on(transfer, length, transfer->handlers->on_head, status);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t length = size * count;
    return pass_on(transfer, length, transfer->handlers->on_chunk, std::string_view(data, length));
}

// Failures of the connection layer to establish a connection: refused or
// unreachable, name look-up, proxy, TLS handshake and certificate checks.
bool is_connect_failure(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return true;
    default:
        return false;
    }
}

// Failures of our own side that no server had a part in: a refused URL or
// scheme, a bad option, memory, our own callbacks.
bool is_local_failure(CURLcode code) {
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_WRITE_ERROR:
    case CURLE_READ_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
        return true;
    default:
        return false;
    }
}

// A transport failure as a ServiceError: Offline when the connection could not
// be made, when anything timed out, or when the request failed before the
// response head arrived; Other for everything else (a broken body, a refused
// URL).
ServiceError service_error_from_transport(CURLcode code, long os_error, bool head_done,
                                          std::string text) {
    if (is_connect_failure(code) || code == CURLE_OPERATION_TIMEDOUT || os_error == ETIMEDOUT)
        return ServiceError::offline(std::move(text));
    if (!head_done && !is_local_failure(code))
        return ServiceError::offline(std::move(text));
    return ServiceError::other(std::move(text));
}

std::string failure_text(CURLcode code, const char* error_buffer) {
    if (error_buffer[0] != '\0')
        return error_buffer;
    return curl_easy_strerror(code);
}

} // namespace

std::string service_error_text(const ServiceError& error) {
    switch (error.kind) {
    case ServiceErrorKind::Offline:
        return "offline: " + error.message;
    case ServiceErrorKind::Http:
        return "http " + std::to_string(error.status) + " " + error.message;
    case ServiceErrorKind::Other:
        break;
    }
    return error.message;
}

ServiceResult<HttpOutcome> http_perform(const HttpRequest& request, const HttpHandlers& handlers) {
    global_init();
    Easy easy(curl_easy_init());
    if (!easy)
        return fail(ServiceError::other("cannot create the HTTP client"));
    CURL* h = easy.get();

    std::string roots(builtin_root_certificates());
    List connect_to;
#ifdef LAUNCHER_TEST_HOOKS
    if (const TestProfile* profile = test_profile()) {
        if (!profile->ca_file.empty()) {
            auto pem = read_whole_file(profile->ca_file);
            if (!pem)
                return fail(ServiceError::other("cannot read " + profile->ca_file));
            roots = std::move(*pem);
        }
        for (const std::string& entry : profile->connect_to) {
            if (!append(connect_to, entry))
                return fail(ServiceError::other("out of memory"));
        }
    }
#endif

    List headers;
    if (!append(headers, "Accept: */*") || !append(headers, "Expect:"))
        return fail(ServiceError::other("out of memory"));
    for (const std::string& header : request.headers) {
        if (!append(headers, header))
            return fail(ServiceError::other("out of memory"));
    }

    std::string proxy = proxy_from_env();
    std::string no_proxy = no_proxy_from_env();
    curl_blob blob{roots.data(), roots.size(), CURL_BLOB_COPY};
    char error_buffer[CURL_ERROR_SIZE] = {};
    Transfer transfer{h, &handlers};

    CURLcode set = CURLE_OK;
    auto option = [&](CURLoption opt, auto value) {
        if (set == CURLE_OK)
            set = curl_easy_setopt(h, opt, value);
    };
    option(CURLOPT_ERRORBUFFER, error_buffer);
    option(CURLOPT_NOSIGNAL, 1L);
    option(CURLOPT_URL, request.url.c_str());
    option(CURLOPT_PROTOCOLS_STR, "https");
    option(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    option(CURLOPT_FOLLOWLOCATION, 0L);
    option(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    option(CURLOPT_USERAGENT, kUserAgent);
    option(CURLOPT_HTTPHEADER, headers.get());
    option(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    option(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    option(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    option(CURLOPT_FORBID_REUSE, 1L);
    option(CURLOPT_FRESH_CONNECT, 1L);
    option(CURLOPT_SSL_VERIFYPEER, 1L);
    option(CURLOPT_SSL_VERIFYHOST, 2L);
    option(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    option(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    option(CURLOPT_CAINFO_BLOB, &blob);
    // A proxy reached over TLS is checked against the same roots.
    option(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
    option(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    option(CURLOPT_PROXY_CAINFO_BLOB, &blob);
    option(CURLOPT_PROXY, proxy.c_str());
    option(CURLOPT_NOPROXY, no_proxy.c_str());
    option(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    option(CURLOPT_HEADERFUNCTION, on_header);
    option(CURLOPT_HEADERDATA, &transfer);
    option(CURLOPT_WRITEFUNCTION, on_body);
    option(CURLOPT_WRITEDATA, &transfer);
    if (connect_to)
        option(CURLOPT_CONNECT_TO, connect_to.get());
    if (request.method == "POST") {
        option(CURLOPT_POST, 1L);
        option(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        option(CURLOPT_POSTFIELDS, request.body.c_str());
    } else if (request.method != "GET") {
        return fail(ServiceError::other("unsupported method " + request.method));
    }
    if (set != CURLE_OK)
        return fail(ServiceError::other(failure_text(set, error_buffer)));

    CURLcode code = curl_easy_perform(h);
    if (transfer.stopped)
        return HttpOutcome{transfer.status, true};
    if (code != CURLE_OK) {
        // The system's own "timed out" (a connection that died under a read,
        // say) counts as a time-out too.
        long os_error = 0;
        curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_error);
        return fail(service_error_from_transport(code, os_error, transfer.head_done,
                                                 failure_text(code, error_buffer)));
    }
    if (!transfer.head_done) {
        // No body and no blank line seen (cannot happen with HTTP/1.1, but
        // the status is still known): hand the head over now.
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.status);
        if (handlers.on_head && !handlers.on_head(transfer.status))
            return HttpOutcome{transfer.status, true};
    }
    return HttpOutcome{transfer.status, false};
}
