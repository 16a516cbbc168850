// The bridge against what any local process can send, on the real transport over loopback:
// everything that can refuse a request is decided from its head, a refused body is never
// read, bodies and nesting are capped, requests arrive in any pieces, and neither a slow
// client, an open event stream nor an asynchronous command that waits holds a thread.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge/limits.h"
#include "tests/integration/hardening/raw_client.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback_bridge.h"

namespace tavlo::app::bridge {
namespace {

using namespace std::chrono_literals;
using test::RawClient;

// The loopback bridge with a command that counts its calls, so a test sees that a refused
// request never reached a handler.
struct CountingBridge : test::LoopbackBridge {
  std::atomic<int> calls{0};
  CountingBridge() {
    dispatcher.register_handler("add_task", [this](const Call& call) -> Reply {
      ++calls;
      return Json(call.args.get<std::string>("text").size());
    });
  }
  std::string token_lines(std::string window = "main") const {
    return "X-Tavlo-Token: " + server.token() + "\r\nX-Tavlo-Window: " + window + "\r\n";
  }
  std::string host_line() const { return "Host: " + self() + "\r\n"; }
  std::string add_task(std::string_view text, std::string extra = "") const {
    const std::string body = R"({"text":")" + std::string(text) + "\"}";
    return "POST /invoke/add_task HTTP/1.1\r\n" + host_line() + token_lines() + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
};

// The next whole answer on `client`, taken off what it received; none when the connection
// ended first (or the patience ran out).
std::optional<test::RawAnswer> next_answer(RawClient& client) {
  bool open = true;
  for (int i = 0; i < 400; ++i) {
    if (auto a = test::first_answer(client.received())) {
      client.consume(a->size);
      return a;
    }
    if (!open) return std::nullopt;
    open = client.receive(50ms);
  }
  return std::nullopt;
}

Json reply_of(const std::string& body) {
  auto j = core::json::parse(body);
  EXPECT_TRUE(j) << body;
  return j ? *j : Json();
}

TEST(BridgeLimits, MoreThanOneHostOrOriginIsRefused) {
  CountingBridge b;
  const std::string self = b.self(), origin = "http://" + self;
  struct Case {
    const char* name;
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"one of each", "Host: " + self + "\r\nOrigin: " + origin + "\r\n", 200},
      {"our host twice", "Host: " + self + "\r\nHost: " + self + "\r\n", 400},
      {"a foreign host behind ours", "Host: " + self + "\r\nHost: evil.example\r\n", 400},
      {"ours behind a foreign host", "Host: evil.example\r\nHost: " + self + "\r\n", 400},
      {"our origin twice", "Host: " + self + "\r\nOrigin: " + origin + "\r\nOrigin: " + origin + "\r\n", 400},
      {"a foreign origin behind ours", "Host: " + self + "\r\nOrigin: " + origin + "\r\nOrigin: null\r\n", 400},
  };
  const std::string body = R"({"text":"abc"})";
  for (const auto& c : cases) {
    for (const bool call : {false, true}) {
      RawClient client(b.server.port());
      ASSERT_TRUE(client.send(call ? "POST /invoke/add_task HTTP/1.1\r\n" + c.headers + b.token_lines() +
                                         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body
                                   : "GET /overlay HTTP/1.1\r\n" + c.headers + "\r\n"));
      auto answer = next_answer(client);
      ASSERT_TRUE(answer) << c.name;
      EXPECT_EQ(answer->status, c.status) << c.name << (call ? ", a call" : ", an asset");
    }
  }
  EXPECT_EQ(b.calls.load(), 1);
}

TEST(BridgeLimits, RequestsAreRefusedFromTheirHeadAloneAndTheirBodyIsNeverRead) {
  CountingBridge b;
  const std::string host = b.host_line();
  const std::string over_cap = std::to_string(limits::kMaxBodyBytes + 1);
  struct Case {
    const char* name;
    std::string head;  // sent alone: the body it announces never follows
    int status;
  };
  const Case cases[] = {
      {"a gigabyte without the token", "POST /invoke/add_task HTTP/1.1\r\n" + host + "X-Tavlo-Window: main\r\nContent-Length: 1073741824\r\n", 403},
      {"a chunked body without the token", "POST /invoke/add_task HTTP/1.1\r\n" + host + "X-Tavlo-Window: main\r\nTransfer-Encoding: chunked\r\n", 403},
      {"a body waiting for 100 Continue without the token", "POST /invoke/add_task HTTP/1.1\r\n" + host + "X-Tavlo-Window: main\r\nExpect: 100-continue\r\nContent-Length: 100\r\n", 403},
      {"a body for an unknown window", "POST /invoke/add_task HTTP/1.1\r\n" + host + b.token_lines("other") + "Content-Length: 10\r\n", 400},
      {"a body past the cap", "POST /invoke/add_task HTTP/1.1\r\n" + host + b.token_lines() + "Content-Length: " + over_cap + "\r\n", 413},
      {"a body past the cap waiting for 100 Continue", "POST /invoke/add_task HTTP/1.1\r\n" + host + b.token_lines() + "Expect: 100-continue\r\nContent-Length: " + over_cap + "\r\n", 413},
      {"a length that is not a number", "POST /invoke/add_task HTTP/1.1\r\n" + host + b.token_lines() + "Content-Length: 12abc\r\n", 400},
      {"two lengths", "POST /invoke/add_task HTTP/1.1\r\n" + host + b.token_lines() + "Content-Length: 10\r\nContent-Length: 20\r\n", 400},
      {"a body for another path", "POST /elsewhere HTTP/1.1\r\n" + host + b.token_lines() + "Content-Length: 10\r\n", 404},
      {"a body for another method", "PUT /invoke/add_task HTTP/1.1\r\n" + host + b.token_lines() + "Content-Length: 10\r\n", 404},
      {"a body with an asset request", "GET /overlay HTTP/1.1\r\n" + host + "Content-Length: 10\r\n", 400},
      {"a body from a foreign host", "POST /invoke/add_task HTTP/1.1\r\nHost: evil.example\r\n" + b.token_lines() + "Content-Length: 1073741824\r\n", 403},
  };
  for (const auto& c : cases) {
    RawClient client(b.server.port());
    ASSERT_TRUE(client.send(c.head + "\r\n"));
    auto answer = next_answer(client);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    EXPECT_EQ(answer->head.find("100 Continue"), std::string::npos) << c.name;
    // Nothing more is answered on it: what would follow is the unread body.
    EXPECT_TRUE(client.receive_until_closed()) << c.name;
  }
  EXPECT_EQ(b.calls.load(), 0);
}

TEST(BridgeLimits, BodiesUpToTheCapAreTakenAndAGrowingOneIsCutOff) {
  CountingBridge b;
  // A call whose body is exactly the cap is answered as before.
  const std::size_t text_size = limits::kMaxBodyBytes - std::string(R"({"text":""})").size();
  const std::string text(text_size, 'a');
  auto c = b.client();
  auto at_cap = c.Post("/invoke/add_task", b.headers(), core::json::compact(Json{{"text", text}}), "application/json");
  ASSERT_TRUE(at_cap);
  EXPECT_EQ(at_cap->status, 200);
  EXPECT_EQ(reply_of(at_cap->body)["value"], text_size);

  auto past_cap = c.Post("/invoke/add_task", b.headers(), core::json::compact(Json{{"text", text + "a"}}), "application/json");
  ASSERT_TRUE(past_cap);
  EXPECT_EQ(past_cap->status, 413);

  // A chunked body is cut off once it passes the cap, however much more the client sends.
  RawClient client(b.server.port());
  ASSERT_TRUE(client.send("POST /invoke/add_task HTTP/1.1\r\n" + b.host_line() + b.token_lines() +
                          "Transfer-Encoding: chunked\r\n\r\n"));
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
  for (std::size_t sent = 0; sent < 4 * limits::kMaxBodyBytes && client.send(chunk); sent += chunk.size())
    if (!client.receive(0ms) || test::first_answer(client.received())) break;
  auto answer = next_answer(client);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 413);
  EXPECT_EQ(b.calls.load(), 1);
}

TEST(BridgeLimits, DeepNestingAnswersTheUsualArgumentError) {
  test::LoopbackBridge b;
  auto nested = [](std::size_t depth) {
    return R"({"kind": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  struct Case {
    std::size_t depth;
    const char* error;
  };
  const Case cases[] = {
      // Within the bound: parsed, and only the value's type is named.
      {limits::kMaxArgumentDepth - 1, "invalid args `kind` for command `download_model`: kind: unknown variant an array"},
      // Beyond it, up to the depth that used to take the process down: not parsed at all.
      {limits::kMaxArgumentDepth, "invalid args for command `download_model`: nested more than 256 levels deep"},
      {50000, "invalid args for command `download_model`: nested more than 256 levels deep"},
  };
  auto c = b.client();
  for (const auto& cs : cases) {
    auto r = c.Post("/invoke/download_model", b.headers(), nested(cs.depth), "application/json");
    ASSERT_TRUE(r) << cs.depth;
    EXPECT_EQ(r->status, 200);
    const Json reply = reply_of(r->body);
    EXPECT_EQ(reply["status"], "error") << cs.depth;
    EXPECT_EQ(reply["error"].get<std::string>().rfind(cs.error, 0), 0u) << r->body.substr(0, 300);
  }
  auto after = c.Post("/invoke/hub_escape", b.headers(), "{}", "application/json");
  ASSERT_TRUE(after);
  EXPECT_EQ(reply_of(after->body), (Json{{"status", "ok"}, {"value", nullptr}}));
}

TEST(BridgeLimits, RequestsArriveInAnyPiecesAndAreAnsweredInOrder) {
  CountingBridge b;
  const std::string one = b.add_task("a"), two = b.add_task("bb"), three = b.add_task("ccc");
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<int> values;
  };
  std::vector<std::string> bytewise;
  for (char ch : one) bytewise.emplace_back(1, ch);
  const Case cases[] = {
      {"three in one write", {one + two + three}, {1, 2, 3}},
      {"one byte at a time", bytewise, {1}},
      {"split inside the head and inside the body", {one.substr(0, 20), one.substr(20, one.size() - 22), one.substr(one.size() - 2) + two.substr(0, 5), two.substr(5)}, {1, 2}},
  };
  for (const auto& c : cases) {
    RawClient client(b.server.port());
    for (const auto& piece : c.pieces) ASSERT_TRUE(client.send(piece)) << c.name;
    for (int value : c.values) {
      auto answer = next_answer(client);
      ASSERT_TRUE(answer) << c.name;
      EXPECT_EQ(answer->status, 200) << c.name;
      EXPECT_EQ(reply_of(answer->body)["value"], value) << c.name;
    }
    // The same connection takes the next request afterwards.
    ASSERT_TRUE(client.send(b.add_task("dddd")));
    auto later = next_answer(client);
    ASSERT_TRUE(later) << c.name;
    EXPECT_EQ(reply_of(later->body)["value"], 4) << c.name;
  }
}

TEST(BridgeLimits, EventStreamsAreWrittenAsBeforeAndEndWithTheirReader) {
  test::LoopbackBridge b;
  auto reader = std::make_unique<RawClient>(b.server.port());
  RawClient& stream = *reader;
  ASSERT_TRUE(stream.send("GET /events?window=main HTTP/1.1\r\nHost: " + b.self() + "\r\nX-Tavlo-Token: " +
                          b.server.token() + "\r\nAccept-Encoding: gzip, deflate, br\r\n\r\n"));
  const std::string opened =
      "HTTP/1.1 200 OK\r\nCache-Control: no-store\r\nContent-Type: text/event-stream\r\n"
      "Keep-Alive: timeout=5, max=5\r\nTransfer-Encoding: chunked\r\n\r\nd\r\n: connected\n\n\r\n";
  ASSERT_TRUE(stream.receive_until(opened));
  EXPECT_EQ(stream.take_received().substr(0, opened.size()), opened);

  ASSERT_TRUE(b.events.emit("main", "kobu://hub/open-page", Json{{"page", "tasks"}}));
  const std::string frame = "data: {\"event\":\"kobu://hub/open-page\",\"payload\":{\"page\":\"tasks\"}}\n\n";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", frame.size());
  ASSERT_TRUE(stream.receive_until(std::string(size) + "\r\n" + frame + "\r\n")) << stream.received();
  // A quiet stream gets a heartbeat comment.
  ASSERT_TRUE(stream.receive_until("d\r\n: heartbeat\n\n\r\n")) << stream.received();

  // Events for the other window do not reach it; a stream whose reader left is let go.
  EXPECT_FALSE(b.events.emit("kobu_bar", "kobu://flowbar/state", Json{{"state", "idle"}}));
  reader.reset();
  EXPECT_TRUE(test::eventually([&] { return !b.events.emit("main", "kobu://hub/open-page", Json{{"page", "notes"}}); }));
}

TEST(BridgeLimits, SlowClientsAndOpenStreamsHoldNoWorker) {
  test::LoopbackBridge b;
  // More of each than there are workers.
  constexpr int kSlow = 2 * static_cast<int>(limits::kWorkers), kStreams = 2 * static_cast<int>(limits::kWorkers);
  std::vector<std::unique_ptr<RawClient>> streams, slow;
  for (int i = 0; i < kStreams; ++i) {
    streams.push_back(std::make_unique<RawClient>(b.server.port()));
    ASSERT_TRUE(streams.back()->send("GET /events?window=kobu_bar HTTP/1.1\r\nHost: " + b.self() +
                                     "\r\nX-Tavlo-Token: " + b.server.token() + "\r\n\r\n"));
    ASSERT_TRUE(streams.back()->receive_until(": connected")) << i;
  }
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<RawClient>(b.server.port()));
    ASSERT_TRUE(slow.back()->send("GET / HTTP/1.1\r\nHost: " + b.self() + "\r\nX-Waiting: "));
  }
  auto c = b.client();
  auto call = c.Post("/invoke/hub_escape", b.headers(), "{}", "application/json");
  ASSERT_TRUE(call);
  EXPECT_EQ(reply_of(call->body)["status"], "ok");
  auto page = c.Get("/overlay");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "<overlay>");
  // Every stream still gets what is emitted to its window.
  ASSERT_TRUE(b.events.emit("kobu_bar", "kobu://flowbar/state", Json{{"state", "recording"}}));
  for (auto& s : streams) EXPECT_TRUE(s->receive_until(R"("state":"recording")"));
}

// Where the asynchronous calls of a test wait until it lets them go.
class HeldCalls {
 public:
  Reply hold() {
    std::unique_lock lock(mu_);
    ++waiting_;
    // Bounded, so that a failing test ends instead of hanging.
    cv_.wait_for(lock, 60s, [this] { return released_; });
    return Json("picked");
  }
  int waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool released_ = false;
};

// A bridge whose quick-entry pick waits until the test lets it go, at the latest when the bridge
// goes, whatever the test's outcome.
struct HoldingBridge : CountingBridge {
  std::shared_ptr<HeldCalls> held = std::make_shared<HeldCalls>();
  HoldingBridge() {
    dispatcher.register_handler("pick_cloud_quick_entry_file", [held = held](const Call&) { return held->hold(); });
  }
  ~HoldingBridge() {
    held->release();
    stop();
  }
  std::string pick(std::string_view version = "HTTP/1.1") const {
    return "POST /invoke/pick_cloud_quick_entry_file " + std::string(version) + "\r\n" + host_line() + token_lines() +
           "Content-Length: 2\r\n\r\n{}";
  }
};

TEST(BridgeLimits, AsynchronousCallsThatWaitHoldNoWorker) {
  HoldingBridge b;
  auto& held = b.held;

  // More waiting calls than there are workers; one of them on a connection that has the next
  // request queued behind it.
  constexpr int kHeld = static_cast<int>(limits::kWorkers) + 8;
  static_assert(kHeld <= static_cast<int>(limits::kMaxLaterAnswers));
  RawClient pipelined(b.server.port());
  ASSERT_TRUE(pipelined.send(b.pick() + b.add_task("after")));
  // One call before the callers' threads start: the client library's first answer sets up its
  // parser's statics behind a guard the thread sanitizer cannot see.
  ASSERT_EQ(b.invoke("hub_escape"), "ok null");
  std::vector<std::string> answers(kHeld - 1);
  std::vector<std::thread> callers;
  for (int i = 0; i < kHeld - 1; ++i)
    callers.emplace_back([&, i] { answers[i] = b.invoke("pick_cloud_quick_entry_file", Json::object(), "main", 60); });
  EXPECT_TRUE(test::eventually([&] { return held->waiting() == kHeld; })) << held->waiting() << " calls are running";

  // Synchronous calls and assets are answered meanwhile.
  EXPECT_EQ(b.invoke("hub_escape"), "ok null");
  auto page = b.client().Get("/overlay");
  EXPECT_TRUE(page && page->body == "<overlay>");
  // The request behind the waiting one on its connection is not taken before it.
  EXPECT_EQ(b.calls.load(), 0);

  // Every waiting call is answered once let go; the pipelined connection goes on in order.
  held->release();
  for (auto& caller : callers) caller.join();
  for (const auto& answer : answers) EXPECT_EQ(answer, R"(ok "picked")");
  auto first = next_answer(pipelined);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(reply_of(first->body), (Json{{"status", "ok"}, {"value", "picked"}}));
  auto second = next_answer(pipelined);
  ASSERT_TRUE(second);
  EXPECT_EQ(reply_of(second->body), (Json{{"status", "ok"}, {"value", 5}}));
  ASSERT_TRUE(pipelined.send(b.add_task("again")));
  auto third = next_answer(pipelined);
  ASSERT_TRUE(third);
  EXPECT_EQ(reply_of(third->body), (Json{{"status", "ok"}, {"value", 5}}));
}

TEST(BridgeLimits, AnOlderClientsWaitingCallIsAnsweredUpToTheConnectionsEnd) {
  HoldingBridge b;
  auto& held = b.held;
  // HTTP/1.0 has no chunked bodies: the answer's head says the connection closes after it.
  RawClient old(b.server.port());
  ASSERT_TRUE(old.send(b.pick("HTTP/1.0")));
  EXPECT_TRUE(test::eventually([&] { return held->waiting() == 1; }));
  EXPECT_EQ(b.invoke("hub_escape"), "ok null");
  held->release();
  ASSERT_TRUE(old.receive_until_closed());
  const std::string& got = old.received();
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("Transfer-Encoding"), std::string::npos) << got;
  EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), R"({"status":"ok","value":"picked"})");
}

// The application quits while calls still wait: the bridge waits a moment for them, then
// closes their connections, and what their commands answer afterwards goes nowhere.
TEST(BridgeLimits, AStopClosesTheCallsStillWaitingAndTheirAnswersLaterGoNowhere) {
  HoldingBridge b;
  auto& held = b.held;
  std::vector<std::unique_ptr<RawClient>> waiting;
  for (const char* version : {"HTTP/1.1", "HTTP/1.1", "HTTP/1.0"}) {
    waiting.push_back(std::make_unique<RawClient>(b.server.port()));
    ASSERT_TRUE(waiting.back()->send(b.pick(version)));
  }
  EXPECT_TRUE(test::eventually([&] { return held->waiting() == 3; }));
  b.server.stop();
  for (auto& client : waiting) {
    EXPECT_TRUE(client->receive_until_closed());
    EXPECT_EQ(client->received().find("picked"), std::string::npos) << client->received();
  }
  // The commands answer once the bridge has gone: nothing is written, nothing breaks.
  held->release();
  b.stop();
}

// Whether a new connection to `port` is taken.
bool connects(int port) {
  try {
    RawClient probe(port);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// The application begins to quit while an asynchronous call is being read, as the shell's quit
// does (the server takes no more requests, then stops) or at once: the call is not started,
// and it is told that Tavlo is quitting, in the words of a call whose job the quit dropped,
// instead of that Tavlo is busy (which would have it try again) or an answer cut off after its
// head.
TEST(BridgeLimits, AnAsynchronousCallReadWhileTheApplicationQuitsIsToldSoAndNotRun) {
  for (const bool whole_stop : {false, true}) {
    SCOPED_TRACE(whole_stop ? "stop" : "stop_accepting");
    HoldingBridge b;
    const int port = b.server.port();
    RawClient client(port);
    // The worker that has the request asks for its body once it has taken the request on.
    ASSERT_TRUE(client.send("POST /invoke/pick_cloud_quick_entry_file HTTP/1.1\r\n" + b.host_line() +
                            b.token_lines() + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
    ASSERT_TRUE(client.receive_until("\r\n\r\n"));
    ASSERT_EQ(client.take_received(), "HTTP/1.1 100 Continue\r\n\r\n");
    // A whole stop ends with its workers, this request's among them: it runs on beside the
    // test, which sends the body once the server has closed its port.
    std::thread stopping;
    if (whole_stop) stopping = std::thread([&b] { b.server.stop(); });
    else b.server.stop_accepting();
    const bool port_closed = test::eventually([&] { return !connects(port); });
    const bool body_sent = client.send("{}");
    const auto refused = next_answer(client);
    if (stopping.joinable()) stopping.join();
    EXPECT_TRUE(port_closed);
    EXPECT_TRUE(body_sent);
    ASSERT_TRUE(refused) << client.received();
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(reply_of(refused->body),
              (Json{{"status", "error"}, {"error", "command `pick_cloud_quick_entry_file` was not run: Tavlo is quitting"}}));
    EXPECT_EQ(b.held->waiting(), 0);
  }
}

}  // namespace
}  // namespace tavlo::app::bridge
