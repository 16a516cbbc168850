// The HTTPS client over libcurl, certificate and host verification always on, HTTPS only.
// A streaming GET as the model downloader needs it: redirects followed, a connect time-out,
// and a read time-out that applies to each stretch without data rather than the whole
// transfer. A POST of one small body as the reports need it: no redirects, one time-out for
// the whole request, and the response's status handed back whatever it is.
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

struct HttpsPost {
  std::string url;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::seconds timeout{10};  // for the whole request, connecting included
  std::string ca_file;               // empty: the system's trust store (only tests set one)
  // Asked now and then during the transfer; true ends it as a failure.
  std::function<bool()> cancelled;
};

// The final status of the response (its body is read and dropped), or the client's error text
// when no response came (no connection, time-out, TLS failure, cancelled).
core::Result<long, std::string> https_post(const HttpsPost& request);

// An unsigned decimal with an optional leading '+'; nothing for an empty, malformed or
// overflowing value.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace tavlo::app::models
