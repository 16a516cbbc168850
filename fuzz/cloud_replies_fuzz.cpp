// What the three cloud providers make of a reply: the whole of a provider's `send` after the
// exchange, with the transport answering from the fuzz input. Byte 0 picks the provider (its
// value mod 3) and what came back (its value / 3 mod 4): a whole body with status 200, a whole
// body with the status of bytes 1-2, a body broken off after that status, or no response at
// all (bit 0 of byte 1: timed out). The rest is the body, or the transport's message.
// `send` must answer without a fault: an answer only for a whole reply below 400 that parses as
// JSON, holding UTF-8 text; an HTTP status of 400 or more is never an answer; a reply that broke
// off or never came is a network failure or a time-out. Whatever the reply or the transport
// echoes, no log line carries the key.
//
// The real transport (libcurl over TLS) has its own tests over loopback; here the transport,
// the log and the quit token are the functions below, in place of the application's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/cloud/https_post.h"
#include "app/cloud/provider.h"
#include "app/runtime/runtime.h"
#include "core/text/unicode.h"
#include "fuzz/expect.h"

namespace {

namespace cloud = tavlo::app::cloud;
using tavlo::core::cloud::CloudErrorCode;

constexpr std::string_view kKey = "sk-fuzz-0123456789abcdef";

enum class Came { Ok200, WithStatus, BrokenOff, NoResponse };

struct Exchange {
  Came came = Came::Ok200;
  long status = 200;
  bool timed_out = false;
  std::string body;
  std::vector<std::string> log;
};

Exchange& exchange() {
  static Exchange e;
  return e;
}

}  // namespace

namespace tavlo::app::cloud {

core::Result<HttpsResponse, TransportFailure> https_post(const HttpsExchange&) {
  const Exchange& e = exchange();
  switch (e.came) {
    case Came::Ok200: return HttpsResponse{200, e.body, std::nullopt};
    case Came::WithStatus: return HttpsResponse{e.status, e.body, std::nullopt};
    case Came::BrokenOff: return HttpsResponse{e.status, e.body, TransportFailure{e.timed_out, "broken off"}};
    case Came::NoResponse: break;
  }
  return core::Err(TransportFailure{e.timed_out, e.body});
}

}  // namespace tavlo::app::cloud

namespace tavlo::app::runtime {

void log_line(const std::string& line) { exchange().log.push_back(line); }

// Never quitting: the transport above answers at once anyway.
std::stop_token quitting() { return {}; }

}  // namespace tavlo::app::runtime

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  Exchange& e = exchange();
  e = Exchange{};
  const auto kind = static_cast<tavlo::core::settings::CloudProviderKind>(data[0] % 3);
  e.came = static_cast<Came>(data[0] / 3 % 4);
  e.status = 100 + (data[1] | data[2] << 8) % 500;
  e.timed_out = data[1] & 1;
  e.body.assign(reinterpret_cast<const char*>(data) + 3, size - 3);

  const auto& provider = cloud::provider(kind);
  tavlo::core::cloud::CloudRequest request;
  request.model = std::string(provider.default_model());
  request.messages.push_back({"hello", tavlo::core::cloud::MessageRole::User});
  std::size_t finished = 0, finish_bytes = 0;
  const auto result = provider.send(cloud::ApiKey{std::string(kKey)}, request, [&](const cloud::ProgressNotice& n) {
    if (n.kind == cloud::ProgressNotice::Kind::Finish) {
      ++finished;
      finish_bytes = n.bytes;
    }
  });

  for (const auto& line : e.log) TAVLO_FUZZ_EXPECT(line.find(kKey) == std::string::npos);
  const bool whole_below_400 = e.came == Came::Ok200 || (e.came == Came::WithStatus && e.status < 400);
  if (result) {
    TAVLO_FUZZ_EXPECT(whole_below_400);
    TAVLO_FUZZ_EXPECT(tavlo::core::json::parse(e.body).has_value());
    TAVLO_FUZZ_EXPECT(!result->text.empty() && tavlo::core::text::is_valid_utf8(result->text));
    TAVLO_FUZZ_EXPECT(tavlo::core::text::is_valid_utf8(result->model));
    TAVLO_FUZZ_EXPECT(finished == 1 && finish_bytes == e.body.size());
    return 0;
  }
  TAVLO_FUZZ_EXPECT(finished == 0);
  const CloudErrorCode code = result.error().code;
  const bool transport = code == CloudErrorCode::Network || code == CloudErrorCode::Timeout;
  if (e.came == Came::NoResponse || (e.came == Came::BrokenOff && e.status < 400)) {
    TAVLO_FUZZ_EXPECT(code == (e.timed_out ? CloudErrorCode::Timeout : CloudErrorCode::Network));
  } else if (whole_below_400) {
    TAVLO_FUZZ_EXPECT(!transport);
  }
  return 0;
}
