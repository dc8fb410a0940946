// The HTTPS client recipe, the limited GET and the failure type of service
// and download calls.
//
// Calls are blocking: they run inside the calling command's task, which has a
// thread of its own (see main/runtime.h).
#pragma once

#include "main/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class ServiceErrorKind { Offline, Http, Other };

struct ServiceError {
    ServiceErrorKind kind = ServiceErrorKind::Other;
    std::uint16_t status = 0; // Http only
    std::string message;

    static ServiceError offline(std::string message) {
        return {ServiceErrorKind::Offline, 0, std::move(message)};
    }
    static ServiceError http(std::uint16_t status, std::string message) {
        return {ServiceErrorKind::Http, status, std::move(message)};
    }
    static ServiceError other(std::string message) {
        return {ServiceErrorKind::Other, 0, std::move(message)};
    }
};

// "offline: {}", "http {} {}" or the message.
std::string service_error_text(const ServiceError& error);

template <class T> using ServiceResult = Result<T, ServiceError>;

struct HttpRequest {
    std::string method = "GET"; // "GET" or "POST"
    std::string url;
    std::vector<std::string> headers;     // extra headers, "Name: value"
    std::string body;                     // sent with POST
    std::chrono::milliseconds timeout{0}; // whole request, head to last body byte
};

// Streaming callbacks. on_head gets the status once the head has arrived and
// answers whether to read the body. on_chunk gets each body chunk as it
// arrives; answering false stops the transfer (the caller keeps its reason).
struct HttpHandlers {
    std::function<bool(long status)> on_head;
    std::function<bool(std::string_view chunk)> on_chunk;
};

struct HttpOutcome {
    long status = 0;
    bool stopped = false; // a handler answered false
};

// One request on a fresh client with the launcher's recipe. Transport
// failures come back as Offline or Other; a status is never an error here.
ServiceResult<HttpOutcome> http_perform(const HttpRequest& request, const HttpHandlers& handlers);

// GET with a time-out and a byte limit: the body, Http for a status outside
// 200..299 (body unread), Other "too big" above the limit.
ServiceResult<std::string> http_get_limited(const std::string& url,
                                            std::chrono::milliseconds timeout, std::uint64_t limit);
