// The limited GET: a body gathered chunk by chunk under a byte limit.
#include "net/http_client.h"
#include "net/url.h"

// Parses and re-serialises the URL before sending, so text the URL parser refuses fails as Other
// with the parser's message and never reaches the network.
ServiceResult<std::string>
http_get_limited(const std::string& url, std::chrono::milliseconds timeout, std::uint64_t limit) {
    auto parsed = parse_url(url);
    if (!parsed)
        return fail(ServiceError::other(parsed.error()));

    HttpRequest request;
    request.url = parsed->href();
    request.timeout = timeout;

    std::string body;
    long refused_status = 0;
    bool too_big = false;
    HttpHandlers handlers;
    // A status outside 200..299 is kept and answered with false, so the body is never read;
    // http_perform counts any status as success, so this kept value is what later becomes the Http
    // error.
    handlers.on_head = [&](long status) {
        if (status >= 200 && status <= 299)
            return true;
        refused_status = status;
        return false;
    };
    handlers.on_chunk = [&](std::string_view chunk) {
        if (body.size() + chunk.size() > limit) {
            too_big = true;
            return false;
        }
        body.append(chunk);
        return true;
    };

    auto outcome = http_perform(request, handlers);
    if (!outcome)
        return fail(std::move(outcome).error());
    if (refused_status != 0)
        return fail(ServiceError::http(static_cast<std::uint16_t>(refused_status), ""));
    if (too_big)
        return fail(ServiceError::other("too big"));
    return body;
}
