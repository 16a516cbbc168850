/*
 * Builds the web service's base URL and posts JSON bodies to it through https_post. A transport
 * failure or a status of 400 or above becomes an error. In test-hook builds, environment variables
 * may replace the compiled-in address and name a certificate file; otherwise the certificate file
 * is empty.
 */
#include "app/models/web_service.h"

#include <chrono>
#include <cstdlib>

#include "app/models/https_get.h"

#ifndef TAVLO_SERVICE_URL
#error "TAVLO_SERVICE_URL must be defined by the build"
#endif

namespace tavlo::app::models::web_service {

namespace {

std::string without_trailing_slash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string ca_file() {
#ifdef TAVLO_TEST_HOOKS
  if (const char* ca = std::getenv("TAVLO_TEST_SERVICE_CA")) return ca;
#endif
  return {};
}

}  // namespace

std::string base_url() {
#ifdef TAVLO_TEST_HOOKS
  // An unset or empty variable falls through to the compiled-in address.
  if (const char* url = std::getenv("TAVLO_TEST_SERVICE_URL"); url && *url) return without_trailing_slash(url);
#endif
  return without_trailing_slash(TAVLO_SERVICE_URL);
}

core::Status post_json(std::string_view path, const std::string& body, std::function<bool()> cancelled) {
  HttpsPost request;
  request.url = base_url() + std::string(path);
  request.body = body;
  request.timeout = std::chrono::seconds(10);
  request.ca_file = ca_file();
  request.cancelled = std::move(cancelled);
  auto status = https_post(request);
  if (!status) return core::Err(status.error());
  // For example 404 gives "HTTP status 404", while any status below 400, 3xx included, counts as
  // success.
  if (*status >= 400) return core::Err("HTTP status " + std::to_string(*status));
  return {};
}

}  // namespace tavlo::app::models::web_service
