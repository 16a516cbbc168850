// One POST of a JSON body to a cloud provider over libcurl: HTTPS only, certificate and host
// verification always on, no redirect ever followed (a key header must never travel on to
// another host), one deadline for the whole exchange, a cap on the decoded reply. The reply's
// status and body come back whatever the status; no response at all is a transport failure,
// told apart as a time-out.
//
// Nothing of the request reaches a log from here: libcurl's verbose output is never turned on,
// and its error text names only what failed (the caller scrubs it of the key all the same).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tavlo::app::cloud {

struct HttpsExchange {
  std::string url;
  // In the order they are sent; content-type among them.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds deadline{180'000};
  std::string ca_file;  // empty: the system's trust store (only test builds name one)
  // The most the reply's body may hold once decoded; a longer one is broken off there, so a
  // small compressed reply cannot inflate without bound.
  std::size_t max_reply_bytes = std::size_t{1} << 20;
  // Once stop is requested the exchange ends, as a transport failure: at once between pieces
  // of data, within about a second while the other side is silent.
  std::stop_token cancel;
};

struct TransportFailure {
  bool timed_out = false;
  std::string message;
};

struct HttpsResponse {
  long status = 0;
  std::string body;
  // Set when the connection ended, the deadline passed or the body outgrew its cap while it
  // was arriving: the status is known, the body is not whole (and empty after the cap).
  std::optional<TransportFailure> broken_off;
};

// Refuses, without connecting, a header whose name or value holds a control character.
core::Result<HttpsResponse, TransportFailure> https_post(const HttpsExchange& exchange);

}  // namespace tavlo::app::cloud
