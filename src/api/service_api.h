// The service API: JSON requests to the service API host, and the page words
// that failed account calls become.
#pragma once

#include "net/http_client.h"

#include <nlohmann/json.hpp>

#include <string>

// POSTs `body` as compact JSON to "https://{api host}{path}" (20 s). The
// reply object when its "ok" is true, whatever the status; otherwise Http
// with the status and the reply's "error" text (or ""). 404 and 5xx are Http
// "unavailable" before the body is read; a reply over 8,192 bytes is Other
// "answer too big"; a reply that is not JSON is Other with the reader's text.
ServiceResult<nlohmann::json> api_post(const std::string& path, const nlohmann::json& body);

// The page word of a failed account call: "offline", "rate", "unavailable",
// the service's own message, or "error" (after logging the failure's text).
std::string service_error_code(const ServiceError& error);
