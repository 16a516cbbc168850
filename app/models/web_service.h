// The maker's web service, which receives crash reports ("/crash-report") and the monthly usage
// report ("/usage-insights") as JSON over HTTPS. Its address is compiled in (the CMake cache
// variable TAVLO_SERVICE_URL); test builds may point it at a loopback server through
// TAVLO_TEST_SERVICE_URL, with TAVLO_TEST_SERVICE_CA naming the certificate to trust.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tavlo::app::models::web_service {

// The base URL, without a trailing slash.
std::string base_url();

// POSTs `body` as "application/json" to the path under the base URL, with a time-out of 10 s
// for the whole request. A status below 400 is delivered; otherwise the error names the status
// ("HTTP status 500") or the transport's failure. `cancelled` ends a request that is under way.
core::Status post_json(std::string_view path, const std::string& body,
                       std::function<bool()> cancelled = {});

}  // namespace tavlo::app::models::web_service
