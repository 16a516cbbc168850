/*
 * Exercises the local LLM client without a real model. It covers building the one-line JSON
 * request, reading answer lines, searching for and starting the worker executable with its
 * environment, and the request round trip. The round trip runs against a compiled fake worker
 * whose behaviour is picked by the first line of its model file. FakeWorker copies that binary
 * into an app/bin folder and points the search there. The worker tests then drive request() and
 * check the error code returned when the worker reports an error, exits, hangs or writes more than
 * one answer.
 */
#include "app/models/local_llm.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <thread>

#include "tests/support/eventually.h"
#include "tests/unit/app/models/test_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace tavlo::app::models::local_llm;
using tavlo::test::TempDir;
using tavlo::test::write_file;
using namespace std::chrono_literals;
using Code = WorkerError::Code;

// A fake worker installed as D/bin/tavlo-llm-worker, its behaviour in a model file whose
// path has spaces.
struct FakeWorker {
  TempDir dir;
  fs::path model;
  WorkerSearch search;

  explicit FakeWorker(const std::string& mode) {
    model = dir.path() / "model dir" / "my model.gguf";
    write_file(model, mode + "\n");
    fs::create_directories(dir.path() / "app" / "bin");
    // TAVLO_FAKE_LLM_WORKER is the path of the built fake worker; copying it gives each test its
    // own executable inside its temporary folder.
    fs::copy_file(TAVLO_FAKE_LLM_WORKER, dir.path() / "app" / "bin" / "tavlo-llm-worker");
    // Setting exe_dir to the app folder is what lets the search reach the copied app/bin
    // executable.
    search.exe_dir = dir.path() / "app";
  }
  std::unique_ptr<LocalWorker> start() { return spawn_worker(search, model); }
};

const std::vector<CleanupMsg> kMessages{{"system", "Tidy this."}, {"user", "um hello"}};

// request_line orders keys alphabetically (max_tokens, messages, purpose; content before role) and
// fixes max_tokens at 400. It escapes quotes and newlines so the request stays on one line, while
// non-ASCII text is kept as UTF-8.
TEST(LocalLlmRequest, KeysInFixedOrderAndOneLineWhateverTheText) {
  const std::vector<CleanupMsg> messages{{"system", "say \"hi\"\nthen stop"}, {"user", "café ✓"}};
  EXPECT_EQ(request_line(messages, "layout_repair"),
            R"({"max_tokens":400,"messages":[{"content":"say \"hi\"\nthen stop","role":"system"},)"
            R"({"content":"café ✓","role":"user"}],"purpose":"layout_repair"})");
  EXPECT_EQ(request_line({}, "warmup"), R"({"max_tokens":400,"messages":[],"purpose":"warmup"})");
}

TEST(LocalLlmRequest, AnswerLinesReadAsTextErrorOrEmpty) {
  struct Case {
    const char* line;
    bool ok;
    const char* value;
  };
  // An error string wins over text and is prefixed "local llm: ". An error of any other type is
  // ignored. An object without text, a bare number or an array reads as empty text, and a trailing
  // newline is allowed.
  const Case cases[] = {
      {R"({"text":"Hello."})" "\n", true, "Hello."},
      {R"({"text":"ok","error":"boom"})", false, "local llm: boom"},
      {R"({"error":"boom"})", false, "local llm: boom"},
      {R"({"error":7,"text":"kept"})", true, "kept"},
      {R"({"error":7})", true, ""},
      {R"({"other":"x"})", true, ""},
      {"42", true, ""},
      {"[\"text\"]", true, ""},
  };
  for (const auto& c : cases) {
    auto r = interpret_answer(c.line);
    ASSERT_EQ(r.has_value(), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(*r, c.value) << c.line;
    } else {
      EXPECT_EQ(r.error().message, c.value) << c.line;
      EXPECT_EQ(r.error().code, Code::Reported) << c.line;
    }
  }
  // Text that is not JSON is a BadAnswer that carries the parser's message.
  auto bad = interpret_answer("{not json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, Code::BadAnswer);
  EXPECT_NE(bad.error().message.find("parse error"), std::string::npos) << bad.error().message;
}

TEST(LocalLlmSpawn, NothingFoundIsSilentAndAMissingModelIsLogged) {
  TempDir dir;
  WorkerSearch search;
  search.exe_dir = dir.path();
  search.dev_dirs = {dir.path() / "dev"};
  testing::internal::CaptureStderr();
  // When no candidate exists, nullptr comes back without anything on stderr.
  EXPECT_EQ(spawn_worker(search, dir.path() / "model.gguf"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  FakeWorker fake("echo");
  // Here the worker is found but its model file is gone, so the failure is logged with the full
  // model path.
  fs::remove(fake.model);
  testing::internal::CaptureStderr();
  EXPECT_EQ(fake.start(), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[kobu] local model not found at " + fake.model.string() + "\n");
}

TEST(LocalLlmSpawn, SearchOrderPrefersTheExecutablesOwnFolder) {
  TempDir dir;
  WorkerSearch search;
  search.exe_dir = dir.path() / "MacOS";
  search.dev_dirs = {dir.path() / "build" / "release", dir.path() / "build" / "test"};
  // Six candidates: four built from exe_dir, starting with the folder itself and with
  // ../Resources/bin fourth, then one per dev folder in the given order.
  const auto all = candidates(search);
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[0], dir.path() / "MacOS" / "tavlo-llm-worker");
  EXPECT_EQ(all[3], dir.path() / "MacOS" / "../Resources/bin" / "tavlo-llm-worker");
  EXPECT_EQ(all[5], dir.path() / "build" / "test" / "tavlo-llm-worker");

  // With both all[2] and all[4] present the earlier candidate wins; once exe_dir is unset its four
  // entries are skipped, leaving all[4].
  write_file(all[4], "");
  write_file(all[2], "");
  EXPECT_EQ(find_worker(search), all[2]);
  search.exe_dir.reset();  // the running executable is unknown: only the build folders
  EXPECT_EQ(find_worker(search), all[4]);
}

TEST(LocalLlmSpawn, TheWorkerGetsABoundedWaitUnlessTheUserSetOneAndAlwaysOurPipeToWatch) {
  struct Case {
    std::vector<std::string> env, expected;
  };
  const std::string watch = "TAVLO_WORKER_PARENT_FD=3";
  // worker_environment keeps the given entries in order. It appends GOMP_SPINCOUNT=10000 only when
  // no entry has exactly that name, so an X_ prefix does not count. It drops an inherited
  // TAVLO_WORKER_PARENT_FD and always ends with that variable set to 3.
  const std::vector<Case> cases = {
      {{}, {"GOMP_SPINCOUNT=10000", watch}},
      {{"HOME=/home/a", "LANG=C"}, {"HOME=/home/a", "LANG=C", "GOMP_SPINCOUNT=10000", watch}},
      {{"GOMP_SPINCOUNT=5", "HOME=/home/a"}, {"GOMP_SPINCOUNT=5", "HOME=/home/a", watch}},
      {{"X_GOMP_SPINCOUNT=7"}, {"X_GOMP_SPINCOUNT=7", "GOMP_SPINCOUNT=10000", watch}},
      // A descriptor named in our own environment is not the one the worker gets.
      {{"TAVLO_WORKER_PARENT_FD=9", "LANG=C"}, {"LANG=C", "GOMP_SPINCOUNT=10000", watch}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(worker_environment(c.env), c.expected) << testing::PrintToString(c.env);
}

TEST(LocalLlmSpawn, AnExecutableThatCannotStartIsLogged) {
  TempDir dir;
  testing::internal::CaptureStderr();
  // A path with no executable yields nullptr, and the system error text is logged.
  EXPECT_EQ(start_worker(dir.path() / "missing-worker", dir.path() / "m.gguf"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[kobu] local LLM worker failed to start: No such file or directory\n");
}

TEST(LocalLlmWorker, RequestsGoOutByArgvAndComeBackInOrder) {
  FakeWorker fake("echo");
  auto worker = fake.start();
  ASSERT_NE(worker, nullptr);
  for (const char* purpose : {"cleanup", "transform"}) {
    // The echo worker answers with the exact line it received, so each answer equals the request
    // line built for that purpose, in the order sent.
    auto answer = request(*worker, kMessages, purpose);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, request_line(kMessages, purpose));
  }
  EXPECT_FALSE(worker->has_exited());
}

TEST(LocalLlmWorker, AnErrorAnswerIsPrefixed) {
  FakeWorker fake("error");
  auto worker = fake.start();
  ASSERT_NE(worker, nullptr);
  auto answer = request(*worker, kMessages, "cleanup");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, Code::Reported);
  EXPECT_EQ(answer.error().message, "local llm: model exploded");
}

TEST(LocalLlmWorker, AWorkerThatEndsIsAnErrorNeverACrash) {
  FakeWorker fake("exit");
  auto worker = fake.start();
  ASSERT_NE(worker, nullptr);
  // The exit worker reads this request and ends without answering, which the client reports as
  // Closed.
  auto first = request(*worker, kMessages, "cleanup");
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().code, Code::Closed);
  EXPECT_EQ(first.error().message, "local worker closed");
  // Once the process is gone, writing to it is an error, not a SIGPIPE.
  ASSERT_TRUE(tavlo::test::eventually([&] { return worker->has_exited(); }, 5s));
  // Each further request fails the same way, so a dead worker keeps returning errors instead of
  // ending the test process.
  for (int i = 0; i < 3; ++i) {
    auto again = request(*worker, kMessages, "cleanup");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, Code::BrokenPipe);
    EXPECT_EQ(again.error().message, "Broken pipe");
  }
}

TEST(LocalLlmWorker, ASilentWorkerIsKilledAtTheTimeLimitAndNeverReused) {
  // cleanup's limit is 30 s and warmup's is longer; the request below passes 200 ms, which
  // replaces the purpose's limit.
  EXPECT_EQ(time_limit("cleanup"), 30s);
  EXPECT_GT(time_limit("warmup"), time_limit("cleanup"));

  FakeWorker fake("hang");
  auto worker = fake.start();
  ASSERT_NE(worker, nullptr);
  const pid_t pid = worker->pid();
  auto answer = request(*worker, kMessages, "cleanup", 200ms);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, Code::Timeout);
  EXPECT_EQ(answer.error().message, "local worker timed out after 200 ms");
  EXPECT_TRUE(worker->has_exited());
  // Killed and already reaped: the pid is no longer our child.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);

  // After a timeout the worker counts as stopped: even a generous limit is refused with
  // StoppedAfterTimeout rather than tried again.
  auto next = request(*worker, kMessages, "cleanup", 5s);
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().code, Code::StoppedAfterTimeout);
  EXPECT_EQ(next.error().message, "local worker was stopped after a request timed out");
}

TEST(LocalLlmWorker, ExtraOutputStaysQueuedForTheNextRequest) {
  FakeWorker fake("lines");
  auto worker = fake.start();
  ASSERT_NE(worker, nullptr);
  // The lines worker writes two answer lines for one request; the second stays buffered and
  // becomes the answer to the next request.
  auto first = request(*worker, kMessages, "cleanup");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, "first");
  auto second = request(*worker, kMessages, "cleanup");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, "second");
}

}  // namespace
