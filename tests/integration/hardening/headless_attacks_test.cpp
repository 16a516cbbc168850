// The real headless `tavlo` process against what a local process can send its bridge: it
// keeps serving, keeps its memory, keeps its log honest and keeps answering calls. Load is
// bounded in count and aimed at 127.0.0.1 only.
#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "tests/integration/hardening/raw_client.h"
#include "tests/support/eventually.h"
#include "tests/support/tavlo_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavlo::core::json::Json;
using tavlo::test::RawClient;

// What a request for a page answers: the hub page, or 404 in a build that embeds no front end.
bool page_status(int status) { return status == 200 || status == 404; }

// The headless process (tests/support/tavlo_process.h). The open-file limit is raised first
// (the child inherits it), since a load test holds hundreds of connections on each side.
class HeadlessApp {
 public:
  HeadlessApp() : app_((raise_file_limit(), std::vector<std::string>{})) {
    if (!app_.started()) throw std::runtime_error("tavlo published no bridge: " + app_.standard_error());
  }

  int port() const { return app_.bridge().port; }
  const std::string& token() const { return app_.bridge().token; }
  std::string host_line() const { return "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n"; }
  std::string token_lines() const { return "X-Tavlo-Token: " + token() + "\r\nX-Tavlo-Window: main\r\n"; }
  httplib::Headers headers() const { return app_.bridge().headers(); }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port());
    c.set_read_timeout(20, 0);
    return c;
  }

  // Resident memory in KiB, from /proc.
  long rss_kib() {
    std::ifstream status("/proc/" + std::to_string(app_.process().pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }

  // A call that must be answered "ok".
  bool answers() const {
    auto body = app_.bridge().invoke("get_storage_issues");
    return body && (*body)["status"] == "ok";
  }

  int end() { return app_.end(); }

  std::string standard_error() const { return app_.standard_error(); }

 private:
  static void raise_file_limit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
      files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
  }

  tavlo::test::HeadlessTavlo app_;
};

TEST(HeadlessAttacks, DeepNestingIsAnArgumentErrorAndTheProcessServesOn) {
  HeadlessApp app;
  std::string body = R"({"kind": )" + std::string(50000, '[') + std::string(50000, ']') + "}";
  auto c = app.client();
  auto r = c.Post("/invoke/download_model", app.headers(), body, "application/json");
  ASSERT_TRUE(r);
  auto reply = tavlo::core::json::parse(r->body);
  ASSERT_TRUE(reply) << r->body;
  EXPECT_EQ((*reply)["status"], "error");
  EXPECT_EQ((*reply)["error"].get<std::string>().rfind("invalid args", 0), 0u) << r->body;
  EXPECT_TRUE(app.answers());
  EXPECT_EQ(app.end(), 0);
}

TEST(HeadlessAttacks, AGigabyteBodyIsRefusedBeforeItIsRead) {
  HeadlessApp app;
  ASSERT_TRUE(app.answers());  // the workers exist before the first measure
  const long rss_at_start = app.rss_kib();
  ASSERT_GT(rss_at_start, 0);

  constexpr std::size_t kGiB = std::size_t{1} << 30, kPiece = std::size_t{1} << 20;
  struct Case {
    const char* name;
    std::string head;
    bool chunked;
    int status;
  };
  const Case cases[] = {
      {"announced, without the token", "POST /invoke/add_task HTTP/1.1\r\n" + app.host_line() + "X-Tavlo-Window: main\r\nContent-Length: 1073741824\r\n\r\n", false, 403},
      {"chunked, without the token", "POST /invoke/add_task HTTP/1.1\r\n" + app.host_line() + "X-Tavlo-Window: main\r\nTransfer-Encoding: chunked\r\n\r\n", true, 403},
      {"announced, with the token", "POST /invoke/add_task HTTP/1.1\r\n" + app.host_line() + app.token_lines() + "Content-Length: 1073741824\r\n\r\n", false, 413},
      {"chunked, with the token", "POST /invoke/add_task HTTP/1.1\r\n" + app.host_line() + app.token_lines() + "Transfer-Encoding: chunked\r\n\r\n", true, 413},
  };
  const std::string piece(kPiece, 'a');
  char chunk_size[32];
  std::snprintf(chunk_size, sizeof chunk_size, "%zx\r\n", kPiece);
  const std::string chunk = chunk_size + piece + "\r\n";
  for (const auto& c : cases) {
    RawClient client(app.port());
    ASSERT_TRUE(client.send(c.head)) << c.name;
    // The client streams the gigabyte until the server answers or ends the connection.
    std::size_t sent = 0;
    bool open = true;
    while (sent < kGiB && open && !tavlo::test::first_answer(client.received())) {
      if (!client.send(c.chunked ? chunk : piece)) break;
      sent += kPiece;
      open = client.receive(0ms);
    }
    std::cout << c.name << ": the client got " << sent / kPiece << " MiB out before the server answered or closed\n";
    EXPECT_LT(sent, kGiB) << c.name;
    // The answer, when it arrived before the connection was reset, is the refusal.
    client.receive_until_closed(10s);
    if (auto answer = tavlo::test::first_answer(client.received())) {
      EXPECT_EQ(answer->status, c.status) << c.name;
    }
  }
  const long rss_at_end = app.rss_kib();
  std::cout << "resident memory: " << rss_at_start << " KiB at start, " << rss_at_end << " KiB after\n";
  EXPECT_LE(rss_at_end, rss_at_start + 50 * 1024);
  EXPECT_TRUE(app.answers());
  EXPECT_EQ(app.end(), 0);
}

TEST(HeadlessAttacks, SlowClientsAndOpenStreamsLeaveCallsAnswered) {
  HeadlessApp app;
  constexpr int kStreams = 64, kSlow = 500;
  std::vector<std::unique_ptr<RawClient>> streams, slow;
  for (int i = 0; i < kStreams; ++i) {
    streams.push_back(std::make_unique<RawClient>(app.port()));
    ASSERT_TRUE(streams.back()->send("GET /events?window=main HTTP/1.1\r\n" + app.host_line() +
                                     "X-Tavlo-Token: " + app.token() + "\r\n\r\n"));
  }
  for (auto& s : streams) ASSERT_TRUE(s->receive_until(": connected"));
  // Each opens a connection and starts a head it never finishes; none needs the token.
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<RawClient>(app.port()));
    ASSERT_TRUE(slow.back()->send("GET /index.html HTTP/1.1\r\n" + app.host_line() + "X-Waiting-For: "));
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(app.answers());
  auto c = app.client();
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page_status(page->status)) << page->status;
  std::cout << "answered with " << kSlow << " slow connections and " << kStreams << " streams open, after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
            << " ms\n";
  slow.clear();
  streams.clear();
  EXPECT_TRUE(app.answers());
  EXPECT_EQ(app.end(), 0);
}

TEST(HeadlessAttacks, AnEncodedAssetPathForgesNoLogLine) {
  HeadlessApp app;
  // Each decodes once to text with an escape sequence in it, or (the doubly encoded ones) to
  // the escapes themselves, which a second decoding used to turn into a line of its own.
  struct Path {
    const char* path;
    bool warned;  // a decoded line break matches no route: the library answers it with 404
  };
  const Path paths[] = {
      {"/x%250aAsset%2520%2560forged%2560%2520not%2520found", true},
      {"/%1b%5b31mforged", true},
      {"/%251b%255b31mforged", true},
      {"/y%0aAsset%20%60forged%60%20not%20found", false},
      {"/%0d%0aforged", false},
  };
  for (int round = 0; round < 2; ++round)
    for (const auto& p : paths) {
      RawClient client(app.port());
      ASSERT_TRUE(client.send(std::string("GET ") + p.path + " HTTP/1.1\r\n" + app.host_line() + "Connection: close\r\n\r\n"));
      ASSERT_TRUE(client.receive_until_closed());
      auto answer = tavlo::test::first_answer(client.received());
      ASSERT_TRUE(answer) << p.path;
      EXPECT_TRUE(page_status(answer->status)) << p.path;
    }
  EXPECT_EQ(app.end(), 0);

  const std::string log = app.standard_error();
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  EXPECT_EQ(log.find('\r'), std::string::npos) << log;
  std::size_t warnings = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("forged") == std::string::npos) continue;
    ++warnings;
    EXPECT_EQ(line.rfind("Asset `", 0), 0u) << line;
    EXPECT_TRUE(line.ends_with("` not found; fallback to index.html")) << line;
  }
  // Once per path, however often it is asked for.
  EXPECT_EQ(warnings, static_cast<std::size_t>(std::count_if(std::begin(paths), std::end(paths), [](const Path& p) { return p.warned; })))
      << log;
}

}  // namespace
