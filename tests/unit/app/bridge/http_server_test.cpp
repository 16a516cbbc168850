#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/bridge/http_server.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback_bridge.h"

namespace tavlo::app::bridge {
namespace {

using Bridge = test::LoopbackBridge;

// Parses a reply body as JSON, so r must hold a response. A body that does not parse fails the
// test and yields a default Json.
Json body_of(const httplib::Result& r) {
  auto j = core::json::parse(r->body);
  EXPECT_TRUE(j) << r->body;
  return j ? *j : Json();
}

// A missing, altered or shortened token is refused with 403, for commands and for the event stream
// alike.
TEST(HttpServer, CommandCallsNeedTheToken) {
  Bridge b;
  auto c = b.client();
  auto ok = c.Post("/invoke/hub_escape", b.headers(), "{}", "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(body_of(ok), (Json{{"status", "ok"}, {"value", nullptr}}));

  auto missing = c.Post("/invoke/hub_escape", httplib::Headers{{"X-Tavlo-Window", "main"}}, "{}", "application/json");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 403);

  std::string wrong = b.server.token();
  // Replaces character 10 with a different letter but keeps the length, so only a content
  // comparison refuses it.
  wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
  auto bad = c.Post("/invoke/hub_escape", httplib::Headers{{"X-Tavlo-Token", wrong}, {"X-Tavlo-Window", "main"}},
                    "{}", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 403);

  auto short_token = c.Post("/invoke/hub_escape", httplib::Headers{{"X-Tavlo-Token", b.server.token().substr(0, 10)}, {"X-Tavlo-Window", "main"}},
                            "{}", "application/json");
  EXPECT_EQ(short_token->status, 403);

  auto events = c.Get("/events?window=main");
  ASSERT_TRUE(events);
  EXPECT_EQ(events->status, 403);
}

TEST(HttpServer, ForeignHostOrOriginIsRefusedEverywhere) {
  Bridge b;
  auto c = b.client();
  const std::string self = "127.0.0.1:" + std::to_string(b.server.port());
  struct Case {
    std::string host, origin;
    int status;
  };
  const Case cases[] = {
      {self, "", 200},
      {self, "http://" + self, 200},
      {"localhost:" + std::to_string(b.server.port()), "", 403},
      {"evil.example:" + std::to_string(b.server.port()), "", 403},
      {self, "http://evil.example", 403},
      {self, "null", 403},
      {self, "https://" + self, 403},
  };
  for (const auto& cs : cases) {
    auto h = b.headers();
    h.erase("Host");
    h.emplace("Host", cs.host);
    if (!cs.origin.empty()) h.emplace("Origin", cs.origin);
    auto call = c.Post("/invoke/hub_escape", h, "{}", "application/json");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->status, cs.status) << cs.host << " " << cs.origin;
    httplib::Headers asset_headers{{"Host", cs.host}};
    if (!cs.origin.empty()) asset_headers.emplace("Origin", cs.origin);
    auto asset = c.Get("/", asset_headers);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->status, cs.status) << "asset " << cs.host << " " << cs.origin;
  }
}

// The stored Brotli bytes go out as they are to a client that reads Brotli; every other
// client gets the file itself, never compressed anew.
TEST(HttpServer, AnAssetIsSentAsStoredToABrotliReaderAndPlainToOthers) {
  Bridge b;
  auto c = b.client();
  // Decompression is off so the test sees the body bytes exactly as sent.
  c.set_decompress(false);
  struct Case {
    const char* accept;
    bool brotli;
  };
  // br counts as accepted unless its q is zero, written in any form such as 0.000. brotli is a
  // different token, not br. No header at all means the plain body.
  const Case cases[] = {{"br", true},           {"gzip, deflate, br, zstd", true}, {"br;q=0.5, gzip", true},
                        {"br;q=0, gzip", false}, {"br;q=0.000", false},          {"identity", false},
                        {"brotli", false},       {"", false}};
  for (const auto& cs : cases) {
    httplib::Headers h;
    if (*cs.accept) h.emplace("Accept-Encoding", cs.accept);
    auto page = c.Get("/overlay", h);
    ASSERT_TRUE(page) << cs.accept;
    EXPECT_EQ(page->status, 200) << cs.accept;
    // Vary is set on both kinds of answer, because the body differs by Accept-Encoding.
    EXPECT_EQ(page->get_header_value("Vary"), "Accept-Encoding") << cs.accept;
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html") << cs.accept;
    if (cs.brotli) {
      EXPECT_EQ(page->get_header_value("Content-Encoding"), "br") << cs.accept;
      EXPECT_EQ(page->body, brotli_compress("<overlay>")) << cs.accept;
    } else {
      EXPECT_FALSE(page->has_header("Content-Encoding")) << cs.accept;
      EXPECT_EQ(page->body, "<overlay>") << cs.accept;
    }
  }
}

TEST(HttpServer, AssetsNeedNoTokenAndUnknownCommandsAreNotFound) {
  Bridge b;
  auto c = b.client();
  auto page = c.Get("/overlay");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<overlay>");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html");

  // Command answers are never compressed, whatever the client accepts (the assets go out as
  // they are stored, tested above).
  c.set_decompress(false);
  for (const char* accepted : {"br", "gzip, deflate, br"}) {
    auto h = b.headers();
    h.emplace("Accept-Encoding", accepted);
    auto reply = c.Post("/invoke/hub_escape", h, "{}", "application/json");
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->has_header("Content-Encoding")) << accepted;
    EXPECT_EQ(body_of(reply), (Json{{"status", "ok"}, {"value", nullptr}}));
  }
  c.set_decompress(true);

  // A command name in another case gives 404. An unknown window gives 400 rather than 403.
  auto unknown = c.Post("/invoke/Hub_escape", b.headers(), "{}", "application/json");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);

  auto bad_window = c.Post("/invoke/hub_escape", b.headers("other"), "{}", "application/json");
  EXPECT_EQ(bad_window->status, 400);

  // Bodies that are not one JSON object are argument errors of the call itself.
  for (const char* body : {"[1]", "not json", R"({"a": 1, "a": 2})"}) {
    // A body that is not one JSON object, including one with a duplicated key, is answered with
    // HTTP 200. The error is carried in the JSON status, not as an HTTP error.
    auto r = c.Post("/invoke/get_stats", b.headers(), body, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(body_of(r)["status"], "error") << body;
  }
  // No other method or endpoint answers.
  auto put = c.Put("/invoke/hub_escape", b.headers(), "{}", "application/json");
  ASSERT_TRUE(put);
  EXPECT_NE(put->status, 200);
}

// Eight clients each send 25 calls at once. The handler counts overlapping entries and records the
// (client, sequence) pair parsed from the text i:n. The 200 microsecond sleep widens any window in
// which two calls could overlap.
TEST(HttpServer, SyncCommandsRunOneAtATimeInArrivalOrderUnderConcurrentClients) {
  Bridge b;
  std::mutex mu;
  std::vector<std::pair<int, int>> seen;  // (client, sequence) in execution order
  std::atomic<int> in_flight{0}, overlap{0};
  b.dispatcher.register_handler("add_task", [&](const Call& call) -> Reply {
    // fetch_add returns the previous count, so a nonzero value means another call was already
    // inside the handler.
    if (in_flight.fetch_add(1) != 0) ++overlap;
    auto text = call.args.get<std::string>("text");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    {
      std::lock_guard lock(mu);
      seen.emplace_back(std::stoi(text.substr(0, text.find(':'))), std::stoi(text.substr(text.find(':') + 1)));
    }
    in_flight.fetch_sub(1);
    return Json(text);
  });
  constexpr int kClients = 8, kCalls = 25;
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      auto c = b.client();
      for (int n = 0; n < kCalls; ++n) {
        const std::string text = std::to_string(i) + ":" + std::to_string(n);
        auto r = c.Post("/invoke/add_task", b.headers(), core::json::compact(Json{{"text", text}}), "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(body_of(r)["value"], text);
      }
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(overlap.load(), 0);
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kClients * kCalls));
  std::vector<int> next(kClients, 0);
  // Each client's calls must appear in its own order 0, 1, 2 and so on, while different clients
  // may interleave freely.
  for (auto [client, seq] : seen) EXPECT_EQ(seq, next[client]++) << "client " << client;
}

TEST(HttpServer, EventsReachOnlyTheirWindowsStream) {
  Bridge b;
  std::mutex mu;
  std::string main_stream, bar_stream;
  // Each reader appends what it receives to its buffer. The callback returns false once a done
  // event has arrived, which ends that GET.
  auto reader = [&](std::string window, std::string& into) {
    auto c = b.client();
    c.Get(("/events?window=" + window).c_str(), b.headers(window), [&](const char* data, size_t len) {
      std::lock_guard lock(mu);
      into.append(data, len);
      return into.find("\"done\"") == std::string::npos;
    });
  };
  std::thread t1(reader, "main", std::ref(main_stream));
  std::thread t2(reader, "kobu_bar", std::ref(bar_stream));
  // Wait until both streams are subscribed.
  EXPECT_TRUE(test::eventually([&] {
    std::lock_guard lock(mu);
    return !main_stream.empty() && !bar_stream.empty();
  }));
  // emit returns true for a window with a subscribed stream. The done events' results are not
  // checked.
  EXPECT_TRUE(b.events.emit("kobu_bar", "kobu://flowbar/state", Json{{"state", "recording"}}));
  EXPECT_TRUE(b.events.emit("main", "kobu://hub/open-page", Json{{"page", "tasks"}}));
  b.events.emit("main", "done", Json("done"));
  b.events.emit("kobu_bar", "done", Json("done"));
  t1.join();
  t2.join();
  // Each event arrives as a data: line holding compact JSON with event and payload. Each window
  // sees only the events emitted for it.
  EXPECT_NE(bar_stream.find(R"(data: {"event":"kobu://flowbar/state","payload":{"state":"recording"}})"), std::string::npos) << bar_stream;
  EXPECT_EQ(bar_stream.find("open-page"), std::string::npos);
  EXPECT_NE(main_stream.find("kobu://hub/open-page"), std::string::npos);
  EXPECT_EQ(main_stream.find("flowbar/state"), std::string::npos);
}

}  // namespace
}  // namespace tavlo::app::bridge
