/*
 * Sends JSON requests to the service's API host and turns their replies and failures into results
 * and page words. api_post builds a POST and collects the reply into a string capped at 8,192
 * bytes. It then sorts the outcome by transport failure, status, size and the JSON's "ok" field.
 * service_error_code maps a ServiceError from such a call to a short word. Both functions go
 * through is_unavailable, so 404 and any 5xx are treated alike in each.
 */
#include "api/service_api.h"

#include "build_settings.h"
#include "main/log.h"
#include "net/url.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kReplyLimit = 8192;

// 404 counts along with 5xx: 503 and 404 are true, while 429 and 400 are false.
bool is_unavailable(long status) {
    return status == 404 || status >= 500;
}

} // namespace

ServiceResult<json> api_post(const std::string& path, const json& body) {
    auto url = parse_url("https://" LAUNCHER_API_HOST + path);
    if (!url)
        return fail(ServiceError::other(url.error()));

    HttpRequest request;
    request.method = "POST";
    request.url = url->href();
    request.headers = {"Content-Type: application/json"};
    // The replace handler substitutes invalid UTF-8 in the body's strings instead of letting dump
    // throw.
    request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    request.timeout = 20s;

    std::string reply;
    bool too_big = false;
    HttpHandlers handlers;
    // Returning false at the head stops the transfer before any body of a 404 or 5xx reply is
    // read.
    handlers.on_head = [](long status) { return !is_unavailable(status); };
    handlers.on_chunk = [&](std::string_view chunk) {
        // Reading stops as soon as the reply is known to be too long.
        if (reply.size() + chunk.size() > kReplyLimit) {
            too_big = true;
            return false;
        }
        reply.append(chunk);
        return true;
    };

    auto outcome = http_perform(request, handlers);
    if (!outcome)
        return fail(std::move(outcome).error());
    long status = outcome->status;
    // Checked before the size, since for these statuses the head handler already stopped the
    // transfer.
    if (is_unavailable(status))
        return fail(ServiceError::http(static_cast<std::uint16_t>(status), "unavailable"));
    if (too_big)
        return fail(ServiceError::other("answer too big"));

    json value;
    try {
        value = json::parse(reply);
    } catch (const json::exception& e) {
        return fail(ServiceError::other(e.what()));
    }
    // Only a boolean true counts: "ok": 1 or "ok": "true" falls through to the failure below.
    if (value.is_object()) {
        auto ok = value.find("ok");
        if (ok != value.end() && ok->is_boolean() && ok->get<bool>())
            return value;
    }
    std::string message;
    if (value.is_object()) {
        auto error = value.find("error");
        if (error != value.end() && error->is_string())
            message = error->get<std::string>();
    }
    // The status here may well be 200, when the service answered "ok": false.
    return fail(ServiceError::http(static_cast<std::uint16_t>(status), std::move(message)));
}

std::string service_error_code(const ServiceError& error) {
    switch (error.kind) {
    case ServiceErrorKind::Offline:
        return "offline";
    case ServiceErrorKind::Http:
        // 429 is tested first and becomes "rate", ahead of the other statuses.
        if (error.status == 429)
            return "rate";
        if (is_unavailable(error.status))
            return "unavailable";
        // The service's "error" text becomes the page word as it is.
        if (!error.message.empty())
            return error.message;
        break;
    case ServiceErrorKind::Other:
        break;
    }
    // Only the cases without a word of their own are logged, and all of them answer "error".
    log_line(service_error_text(error));
    return "error";
}
