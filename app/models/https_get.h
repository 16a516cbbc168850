// One streaming HTTPS GET over libcurl, as the model downloader needs it: certificate and
// host verification always on, HTTPS only (redirects included), a connect time-out, and a
// read time-out that applies to each stretch without data rather than the whole transfer.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tavlo::app::models {

struct HttpsGet {
  std::string url;
  std::chrono::seconds connect_timeout{10};
  std::chrono::seconds read_timeout{30};
  long max_redirects = 5;
  std::size_t max_chunk = 262'144;
  std::string ca_file;  // empty: the system's trust store (only tests set one)
};

struct HttpsGetHandlers {
  // Once, when the final response's body begins (also for an empty body), with the raw
  // Content-Length value when the response had one.
  std::function<core::Status(const std::optional<std::string>& content_length)> on_start;
  // Each chunk of the body, at most max_chunk bytes.
  std::function<core::Status(std::string_view chunk)> on_chunk;
};

// Fails with the client's error text (no connection, time-out, TLS failure, a status of 400
// or above) or with the first error a handler returned.
core::Status https_get(const HttpsGet& request, const HttpsGetHandlers& handlers);

// An unsigned decimal with an optional leading '+'; nothing for an empty, malformed or
// overflowing value.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace tavlo::app::models
