// The cloud commands of the real `tavlo --headless` against hostile files and replies, over its
// loopback bridge, on the private keyring of headless_cloud_test.cpp's main(): an attachment
// that is a pipe or a folder is refused at once, calls that wait on a slow provider leave the
// other commands answered (a burst of them more than the bridge has workers), a quit ends a
// call the provider holds instead of waiting for it, and a small compressed reply that
// inflates to half a gigabyte is cut off at its cap without the process's memory growing
// with it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/storage/key_resolution.h"
#include "platform/linux/secret_service_key_store.h"
#include "tests/support/bridge_traffic.h"
#include "tests/support/cloud_provider_server.h"
#include "tests/support/eventually.h"
#include "tests/support/peak_memory.h"
#include "tests/support/tavlo_process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tavlo::test::CloudProviderServer;
using tavlo::test::HeadlessTavlo;
using tavlo::test::TempDir;
using Reply = CloudProviderServer::Reply;

constexpr const char* kKey = "gk-hardening-secret-5Rt8";
constexpr std::uint64_t kMiB = 1 << 20;

const std::string kAnswer =
    R"({"candidates":[{"content":{"parts":[{"text":"Four."}]},"finishReason":"STOP"}],)"
    R"("modelVersion":"gemini-flash-lite-002","usageMetadata":{"promptTokenCount":11,"candidatesTokenCount":3}})";
const std::string kAnswered =
    R"(ok {"status":"ok","text":"Four.","truncated":false,"model":"gemini-flash-lite-002","input_tokens":11,"output_tokens":3})";

// `size` bytes made of `head` and then spaces, gzip-encoded a piece at a time, so that neither
// side of the test holds them whole.
std::string gzip_of(const std::string& head, std::uint64_t size) {
  const std::string spaces(kMiB, ' ');
  z_stream s{};
  deflateInit2(&s, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out, buf(1 << 16, '\0');
  auto feed = [&](const std::string& piece, std::size_t n, int flush) {
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    s.avail_in = static_cast<uInt>(n);
    int rc;
    do {
      s.next_out = reinterpret_cast<Bytef*>(buf.data());
      s.avail_out = static_cast<uInt>(buf.size());
      rc = deflate(&s, flush);
      out.append(buf.data(), buf.size() - s.avail_out);
    } while (s.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  };
  feed(head, head.size(), size == head.size() ? Z_FINISH : Z_NO_FLUSH);
  for (std::uint64_t left = size - head.size(); left > 0;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, spaces.size()));
    left -= n;
    feed(spaces, n, left == 0 ? Z_FINISH : Z_NO_FLUSH);
  }
  deflateEnd(&s);
  return out;
}

class CloudHardening : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(keyring_.delete_secret(tavlo::core::storage::kKeyService, "gemini")); }
  void TearDown() override { EXPECT_TRUE(keyring_.delete_secret(tavlo::core::storage::kKeyService, "gemini")); }

  // Before the application's folder is removed: its listing may take the number of a socket
  // a provider thread has just closed, a hand-over the thread sanitizer cannot see and would
  // report as a race.
  void join_provider() { provider_.stop(); }

  // `n` calls of the same question, each on a thread of its own, that the provider holds until
  // let go; a failure when not all of them reach it.
  void hold_calls(const tavlo::test::BridgeAddress& bridge, std::size_t n) {
    provider_.reply_with(Reply::held(200, kAnswer));
    answers_.assign(n, "");
    for (std::size_t i = 0; i < n; ++i)
      callers_.emplace_back([this, &bridge, i] {
        answers_[i] = bridge.invoke_text("run_cloud_action", {{"prompt", "What is 2+2?"}}, "main", std::chrono::seconds(120));
      });
    EXPECT_TRUE(tavlo::test::eventually([&] { return provider_.requests().size() == n; }))
        << provider_.requests().size() << " of the calls reached the provider";
  }
  // Lets the held calls go: none of them is lost.
  void let_held_calls_go() {
    provider_.let_held_go();
    for (auto& caller : callers_) caller.join();
    callers_.clear();
    for (const auto& answer : answers_) EXPECT_EQ(answer, kAnswered);
  }

  tavlo::platform::SecretServiceKeyStore keyring_;
  CloudProviderServer provider_;
  std::vector<std::string> answers_;
  std::vector<std::thread> callers_;
};

TEST_F(CloudHardening, AnAttachmentThatIsNoOrdinaryFileIsRefusedWithoutWaiting) {
  // A pipe nobody writes to would hold an open for reading for ever; a folder has no bytes.
  TempDir files;
  const fs::path fifo = files.path() / "notes.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = files.path() / "folder.pdf";
  fs::create_directory(folder);
  const fs::path dialogs = files.path() / "dialogs";
  fs::create_directory(dialogs);
  std::ofstream(dialogs / "answers") << fifo.string() << "\n" << folder.string() << "\n";

  std::vector<std::string> env = provider_.env();
  env.push_back("TAVLO_TEST_DIALOG_FOLDER=" + dialogs.string());
  HeadlessTavlo app(HeadlessTavlo::Options{std::nullopt, env, /*session_bus=*/true});
  ASSERT_TRUE(app.started()) << app.standard_error();
  const auto& bridge = app.bridge();
  ASSERT_EQ(bridge.invoke_text("set_cloud_key", {{"provider", "gemini"}, {"key", kKey}}).rfind("ok ", 0), 0u);

  for (const fs::path& path : {fifo, folder}) {
    SCOPED_TRACE(path.filename().string());
    EXPECT_EQ(bridge.invoke_text("run_cloud_action", {{"prompt", "Summarise it"}, {"attachmentPath", path.string()}}),
              R"(ok {"status":"failed","code":"not_ordinary_file","retry_id":null,"needs_settings":false})");
    // The quick entry's pick, answered with the same path by the dialog.
    EXPECT_EQ(bridge.invoke_text("pick_cloud_quick_entry_file"), R"(error "not_ordinary_file")");
  }
  EXPECT_TRUE(provider_.requests().empty());

  EXPECT_EQ(app.end(), 0);
  const std::string err = app.standard_error();
  EXPECT_NE(err.find("[kobu] cloud attachment unreadable: not an ordinary file"), std::string::npos) << err;
}

TEST_F(CloudHardening, CallsWaitingOnASlowProviderLeaveTheOtherCommandsAnswered) {
  HeadlessTavlo app(HeadlessTavlo::Options{std::nullopt, provider_.env(), /*session_bus=*/true});
  ASSERT_TRUE(app.started()) << app.standard_error();
  const auto& bridge = app.bridge();
  ASSERT_EQ(bridge.invoke_text("set_cloud_key", {{"provider", "gemini"}, {"key", kKey}}).rfind("ok ", 0), 0u);

  // More waiting calls than the task pool keeps threads.
  hold_calls(bridge, 6);

  // Other asynchronous commands, headless without a dialog to ask in, answer meanwhile.
  EXPECT_EQ(bridge.invoke_text("pick_cloud_quick_entry_file"), "ok null");
  EXPECT_EQ(bridge.invoke_text("pick_bulk_output_folder"), "ok null");

  let_held_calls_go();
  EXPECT_EQ(app.end(), 0);
  join_provider();
}

TEST_F(CloudHardening, ABurstOfHeldCallsLeavesTheSynchronousCommandsAnswered) {
  HeadlessTavlo app(HeadlessTavlo::Options{std::nullopt, provider_.env(), /*session_bus=*/true});
  ASSERT_TRUE(app.started()) << app.standard_error();
  const auto& bridge = app.bridge();
  ASSERT_EQ(bridge.invoke_text("set_cloud_key", {{"provider", "gemini"}, {"key", kKey}}).rfind("ok ", 0), 0u);

  // More calls held by the provider than the bridge has workers.
  hold_calls(bridge, 40);

  // The hub's and the overlay's synchronous commands answer meanwhile, and so does another
  // asynchronous one.
  EXPECT_EQ(bridge.invoke_text("get_settings").rfind("ok {", 0), 0u);
  EXPECT_EQ(bridge.invoke_text("get_settings", tavlo::core::json::Json::object(), "kobu_bar").rfind("ok {", 0), 0u);
  EXPECT_EQ(bridge.invoke_text("pick_cloud_quick_entry_file"), "ok null");

  let_held_calls_go();
  EXPECT_EQ(app.end(), 0);
  join_provider();
}

TEST_F(CloudHardening, CallsBeyondThePlacesForWaitingAnswersAreRefusedAtOnce) {
  HeadlessTavlo app(HeadlessTavlo::Options{std::nullopt, provider_.env(), /*session_bus=*/true});
  ASSERT_TRUE(app.started()) << app.standard_error();
  const auto& bridge = app.bridge();
  ASSERT_EQ(bridge.invoke_text("set_cloud_key", {{"provider", "gemini"}, {"key", kKey}}).rfind("ok ", 0), 0u);
  const std::string busy =
      R"(error "Tavlo is busy: too many calls are waiting for an answer. Try again in a moment.")";

  // More calls than there are places for answers that follow later (64): those past them
  // are refused, before any of the held ones is let go, and never reach the provider.
  provider_.reply_with(Reply::held(200, kAnswer));
  answers_.assign(100, "");
  std::atomic<int> refused = 0;
  for (auto& answer : answers_)
    callers_.emplace_back([&] {
      answer = bridge.invoke_text("run_cloud_action", {{"prompt", "What is 2+2?"}}, "main", std::chrono::seconds(120));
      if (answer == busy) ++refused;
    });
  EXPECT_TRUE(tavlo::test::eventually([&] { return refused == 36 && provider_.requests().size() == 64; }))
      << refused << " refused, " << provider_.requests().size() << " at the provider";

  // The synchronous commands answer meanwhile, from both windows; another asynchronous call
  // is told at once that there is no room for it.
  EXPECT_EQ(bridge.invoke_text("get_settings").rfind("ok {", 0), 0u);
  EXPECT_EQ(bridge.invoke_text("get_settings", tavlo::core::json::Json::object(), "kobu_bar").rfind("ok {", 0), 0u);
  EXPECT_EQ(bridge.invoke_text("add_task", {{"text", "Call Ana"}}).rfind("ok ", 0), 0u);
  EXPECT_EQ(bridge.invoke_text("pick_cloud_quick_entry_file"), busy);

  provider_.let_held_go();
  for (auto& caller : callers_) caller.join();
  callers_.clear();
  EXPECT_EQ(std::count(answers_.begin(), answers_.end(), kAnswered), 64);
  EXPECT_EQ(std::count(answers_.begin(), answers_.end(), busy), 36);
  EXPECT_EQ(provider_.requests().size(), 64u);
  // With the places free again, an asynchronous call runs as before.
  EXPECT_EQ(bridge.invoke_text("pick_cloud_quick_entry_file"), "ok null");
  EXPECT_EQ(app.end(), 0);
  join_provider();
}

TEST_F(CloudHardening, QuitEndsACallThatTheProviderHoldsAtOnce) {
  HeadlessTavlo app(HeadlessTavlo::Options{std::nullopt, provider_.env(), /*session_bus=*/true});
  ASSERT_TRUE(app.started()) << app.standard_error();
  const auto& bridge = app.bridge();
  ASSERT_EQ(bridge.invoke_text("set_cloud_key", {{"provider", "gemini"}, {"key", kKey}}).rfind("ok ", 0), 0u);

  // A provider that never answers.
  provider_.reply_with(Reply::hang());
  std::string answer;
  std::thread caller([&] {
    answer = bridge.invoke_text("run_cloud_action", {{"prompt", "What is 2+2?"}}, "main", std::chrono::seconds(120));
  });
  EXPECT_TRUE(tavlo::test::eventually([&] { return provider_.requests().size() == 1; }));

  // Well inside the grace a quit is given before the process ends regardless (30 s), which
  // ends with the same status: the quit itself got through.
  EXPECT_EQ(app.end(std::chrono::seconds(10)), 0);
  caller.join();
  // The call answered its failure before the process left.
  EXPECT_EQ(answer, R"(ok {"status":"failed","code":"network","retry_id":1,"needs_settings":false})");
  const std::string err = app.standard_error();
  EXPECT_NE(err.find("[kobu] gemini request failed: network (the transfer was cancelled)"), std::string::npos) << err;
  join_provider();
}

TEST_F(CloudHardening, ATerminationSignalEndsEveryRoundWithCallsHeldAndClientsCallingInALoop) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // A provider of the round's own that never answers: its threads go with it.
    CloudProviderServer provider;
    provider.reply_with(Reply::hang());
    HeadlessTavlo app(HeadlessTavlo::Options{std::nullopt, provider.env(), /*session_bus=*/true});
    ASSERT_TRUE(app.started()) << app.standard_error();
    const auto& bridge = app.bridge();
    ASSERT_EQ(bridge.invoke_text("set_cloud_key", {{"provider", "gemini"}, {"key", kKey}}).rfind("ok ", 0), 0u);
    std::vector<std::string> answers(20);
    std::vector<std::thread> callers;
    for (auto& answer : answers)
      callers.emplace_back([&bridge, &answer] {
        answer = bridge.invoke_text("run_cloud_action", {{"prompt", "What is 2+2?"}}, "main", std::chrono::seconds(120));
      });
    EXPECT_TRUE(tavlo::test::eventually([&] { return provider.requests().size() == answers.size(); }));
    tavlo::test::BridgeTraffic traffic(bridge, 8);
    EXPECT_TRUE(traffic.answered_at_least(50));

    // A few seconds at most, as with nothing going on; every held call answers its failure.
    EXPECT_EQ(app.end(std::chrono::seconds(5)), 0) << app.standard_error();
    for (auto& caller : callers) caller.join();
    traffic.stop();
    for (const auto& answer : answers) EXPECT_EQ(answer.rfind(R"(ok {"status":"failed","code":"network",)", 0), 0u) << answer;
    provider.stop();
  }
}

TEST_F(CloudHardening, ACompressedReplyIsCutOffAtItsCapAndMemoryStaysLow) {
  HeadlessTavlo app(HeadlessTavlo::Options{std::nullopt, provider_.env(), /*session_bus=*/true});
  ASSERT_TRUE(app.started()) << app.standard_error();
  const auto& bridge = app.bridge();
  ASSERT_EQ(bridge.invoke_text("set_cloud_key", {{"provider", "gemini"}, {"key", kKey}}).rfind("ok ", 0), 0u);

  // A compressed reply of ordinary size is read as any other.
  provider_.reply_with(Reply::gzipped(200, gzip_of(kAnswer, kAnswer.size() + kMiB)));
  EXPECT_EQ(bridge.invoke_text("run_cloud_action", {{"prompt", "What is 2+2?"}}), kAnswered);

  // Half a megabyte on the wire, 512 MiB once inflated.
  const std::string bomb = gzip_of(kAnswer.substr(0, kAnswer.size() - 1), 512 * kMiB);
  ASSERT_LT(bomb.size(), kMiB);
  provider_.reply_with(Reply::gzipped(200, bomb));
  const long before = tavlo::test::peak_kib(app.process().pid());
  ASSERT_GT(before, 0);
  EXPECT_EQ(bridge.invoke_text("run_cloud_action", {{"prompt", "What is 2+2?"}}),
            R"(ok {"status":"failed","code":"network","retry_id":1,"needs_settings":false})");
  EXPECT_LT(tavlo::test::peak_kib(app.process().pid()) - before, 128 * 1024) << "KiB of peak memory grew while reading";

  EXPECT_EQ(app.end(), 0);
  const std::string err = app.standard_error();
  EXPECT_NE(err.find("[kobu] gemini request failed: network (the reply is longer than 10 MiB)"), std::string::npos)
      << err;
  join_provider();
}

}  // namespace
