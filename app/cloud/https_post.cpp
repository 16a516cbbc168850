#include "app/cloud/https_post.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace tavlo::app::cloud {

namespace {

// A connection that has not opened within this long will not open; the whole exchange still
// ends at the request's own deadline when that comes first.
constexpr std::chrono::milliseconds kConnectDeadline{30'000};

void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

struct Body {
  std::string bytes;
  std::size_t cap = 0;
  bool over_cap = false;
};

// Called with the body as decoded: a compressed reply is held to the cap once inflated.
std::size_t keep_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto& body = *static_cast<Body*>(user);
  const std::size_t length = size * n;
  if (length > body.cap - body.bytes.size()) {
    body.over_cap = true;
    return 0;  // anything but `length` ends the transfer
  }
  body.bytes.append(data, length);
  return length;
}

// libcurl's progress callback, called between pieces and about once a second while nothing
// moves: anything but 0 ends the transfer.
int keep_going(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(cancel)->stop_requested() ? 1 : 0;
}

constexpr const char* kCancelled = "the transfer was cancelled";

std::string mib(std::size_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

bool is_timeout(CURLcode rc) { return rc == CURLE_OPERATION_TIMEDOUT; }

}  // namespace

core::Result<HttpsResponse, TransportFailure> https_post(const HttpsExchange& exchange) {
  for (const auto& [name, value] : exchange.headers)
    if (has_control(name) || has_control(value))
      return core::Err(TransportFailure{false, "a request header holds a control character"});

  if (exchange.cancel.stop_requested()) return core::Err(TransportFailure{false, kCancelled});

  init_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return core::Err(TransportFailure{false, "couldn't create an HTTP client"});
  CURL* c = curl.get();

  curl_slist* list = nullptr;
  auto append = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next) list = next;
    return next != nullptr;
  };
  bool headers_ok = true;
  for (const auto& [name, value] : exchange.headers) headers_ok = headers_ok && append(name + ": " + value);
  // No "Expect: 100-continue" pause before a large body.
  headers_ok = headers_ok && append("Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);
  if (!headers_ok) return core::Err(TransportFailure{false, "couldn't create an HTTP client"});

  char errbuf[CURL_ERROR_SIZE] = {0};
  Body body;
  body.cap = exchange.max_reply_bytes;
  const long deadline_ms = static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, exchange.deadline.count()));
  const long connect_ms = std::min<long>(deadline_ms, static_cast<long>(kConnectDeadline.count()));

  curl_easy_setopt(c, CURLOPT_URL, exchange.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!exchange.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, exchange.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, deadline_ms);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, exchange.body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, keep_going);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::stop_token*>(&exchange.cancel));

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc == CURLE_OK) return HttpsResponse{status, std::move(body.bytes), std::nullopt};
  TransportFailure failure{is_timeout(rc), errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc))};
  if (rc == CURLE_ABORTED_BY_CALLBACK) failure = {false, kCancelled};
  if (body.over_cap) {
    failure = {false, "the reply is longer than " + mib(body.cap)};
    body.bytes = std::string();
  }
  // A status line arrived and then the body broke off.
  if (status > 0) return HttpsResponse{status, std::move(body.bytes), std::move(failure)};
  return core::Err(std::move(failure));
}

}  // namespace tavlo::app::cloud
