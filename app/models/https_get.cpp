/*
 * Wraps one libcurl easy handle per call for a streaming GET or a small POST. For the GET, curl
 * calls on_header for every header line and on_body for each body piece. Both share one Transfer
 * that keeps the last response's Content-Length, runs on_start before the first chunk, and
 * remembers a handler's error so that it wins over curl's own text. The POST drops the response
 * body, asks the cancel function through the progress callback and returns the final status code.
 */
#include "app/models/https_get.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <mutex>

namespace tavlo::app::models {

namespace {

// Lives on https_get's stack and is used only during curl_easy_perform.
struct Transfer {
  const HttpsGetHandlers* handlers;
  std::optional<std::string> content_length;  // of the latest response seen
  bool started = false;
  std::optional<std::string> handler_error;

  // started is set before on_start runs, so on_start is never called twice, even when it fails.
  bool start() {
    started = true;
    if (!handlers->on_start) return true;
    auto st = handlers->on_start(content_length);
    if (!st) handler_error = st.error();
    return st.has_value();
  }
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Header names are compared in lower case. A redirect's "HTTP/1.1 302" line with "Content-Length:
// 0", then "HTTP/1.1 200" with "Content-Length: 5000", resets and ends with "5000". Returning the
// full size lets curl continue.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  // Every response (a redirect's too) starts with its status line; only the last counts.
  if (line.substr(0, 5) == "HTTP/") t->content_length.reset();
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "content-length") t->content_length = std::string(trim(line.substr(colon + 1)));
  }
  return size * n;
}

// Returning 0 makes curl abort with a write error; https_get then reports handler_error instead of
// curl's text.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->started && !t->start()) return 0;
  if (t->handlers->on_chunk) {
    auto st = t->handlers->on_chunk(std::string_view(data, size * n));
    if (!st) {
      t->handler_error = st.error();
      return 0;  // makes curl stop with a write error
    }
  }
  return size * n;
}

// curl_global_init runs once per process, before any easy handle is created.
void init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// "+42" gives 42; "+", "" and "4 2" give nothing.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Overflow check before n*10+digit: with "18446744073709551616", n is 1844674407370955161 at
    // the last digit 6, above (max-6)/10 = 1844674407370955160, so it is rejected; "...615"
    // passes.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

core::Status https_get(const HttpsGet& request, const HttpsGetHandlers& handlers) {
  init_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return core::Err("couldn't create an HTTP client");
  CURL* c = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t{&handlers, {}, false, {}};

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Both the first URL and every redirect target must be HTTPS.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, request.max_redirects);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request.connect_timeout.count()));
  // "Less than one byte per second for the whole read time-out" is a read that timed out.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.read_timeout.count()));
  // A status of 400 or above fails the transfer instead of delivering its body to on_chunk.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  // Caps each piece handed to on_body, and so each on_chunk, at max_chunk bytes.
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(request.max_chunk));
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  const CURLcode rc = curl_easy_perform(c);
  // A handler's error is checked first because the write error it caused is only its consequence.
  if (t.handler_error) return core::Err(*t.handler_error);
  if (rc != CURLE_OK) return core::Err(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  // An empty body, such as a 200 with Content-Length: 0, never reaches on_body, so on_start runs
  // here after a successful transfer.
  if (!t.started && !t.start()) return core::Err(*t.handler_error);
  return {};
}

namespace {

std::size_t drop_body(char*, std::size_t size, std::size_t n, void*) { return size * n; }

// A non-zero return aborts the transfer as failed; an empty function never cancels.
int check_cancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancelled = static_cast<const std::function<bool()>*>(user);
  return (*cancelled && (*cancelled)()) ? 1 : 0;
}

}  // namespace

core::Result<long, std::string> https_post(const HttpsPost& request) {
  init_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return core::Err("couldn't create an HTTP client");
  CURL* c = curl.get();
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string content_type = "Content-Type: " + request.content_type;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, content_type.c_str()), curl_slist_free_all);
  if (!headers) return core::Err("couldn't create an HTTP client");

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // No redirects, so a 3xx status is returned as it came.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl does not copy POSTFIELDS; request.body stays alive because perform runs synchronously
  // within this call.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, drop_body);
  // The transfer-info callback below only runs when progress reporting is on.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, check_cancelled);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &request.cancelled);

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) return core::Err(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  long status = 0;
  // FAILONERROR is not set, so 4xx and 5xx statuses come back here as values, not errors.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace tavlo::app::models
