// The worker bridge against the real tavlo-llm-worker on models generated at test time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/models/local_llm.h"
#include "core/text/unicode.h"
#include "tests/support/eventually.h"
#include "tests/unit/app/models/test_dir.h"
#include "tools/llm_models/llm_models.h"
#include "worker/scheduling.h"

namespace {

namespace fs = std::filesystem;
namespace lm = tavlo::tools::llm_models;
using namespace tavlo::app::models::local_llm;
using tavlo::test::TempDir;
using namespace std::chrono_literals;

const std::vector<CleanupMsg> kMessages{
    {"system", "Fix the punctuation. Answer with the text only."},
    {"user", "so um i think we should meet tomorrow"},
};

class WorkerBridge : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("TAVLO_WORKER_THREADS", "2", 1); }

  // The worker as the application finds it: beside the executable.
  std::unique_ptr<LocalWorker> spawn(const fs::path& model) {
    WorkerSearch search;
    search.exe_dir = fs::path(TAVLO_LLM_WORKER).parent_path();
    return spawn_worker(search, model);
  }

  TempDir dir;
};

TEST_F(WorkerBridge, TheScriptedModelAnswersItsText) {
  const std::string text = "We should meet tomorrow, I think. ¿Vale?";
  const fs::path model = dir.path() / "Application Support" / "scripted model.gguf";
  fs::create_directories(model.parent_path());
  ASSERT_EQ(lm::write_scripted_qwen3(model, text), "");
  auto worker = spawn(model);
  ASSERT_NE(worker, nullptr);
  for (const char* purpose : {"warmup", "cleanup", "transform"}) {
    auto answer = request(*worker, kMessages, purpose);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, text) << purpose;
  }
  // How its engine's threads wait and are scheduled: a bounded wait in its environment (the
  // user's own where the test runs with one) and, where the kernel has slices to set, short
  // ones for every thread it runs.
  const fs::path proc = "/proc/" + std::to_string(worker->pid());
  std::ifstream environ_file(proc / "environ");
  const std::string environ_text = std::string(1, '\0') + std::string(std::istreambuf_iterator<char>(environ_file), {});
  const char* own = std::getenv("GOMP_SPINCOUNT");
  const std::string spin = std::string("GOMP_SPINCOUNT=") + (own ? own : "10000");
  EXPECT_NE(environ_text.find(std::string(1, '\0') + spin + std::string(1, '\0')), std::string::npos);
  if (tavlo::worker::current_slice() > 0us) {
    for (const auto& task : fs::directory_iterator(proc / "task"))
      EXPECT_EQ(tavlo::worker::current_slice(std::stoi(task.path().filename().string())), 100us);
  }
}

TEST_F(WorkerBridge, TheRandomModelIsCappedAndItsBrokenBytesStillMakeValidJson) {
  const fs::path model = dir.path() / "random model.gguf";
  ASSERT_EQ(lm::write_random_qwen3(model, lm::tiny_dims(), 1), "");
  auto worker = spawn(model);
  ASSERT_NE(worker, nullptr);

  // max_tokens 400: the model never ends by itself, so only the cap stops it. Four hundred
  // tokens take a while on an instrumented build of a busy machine; the time limits are not
  // what this test is about.
  constexpr auto kPatient = std::chrono::minutes(5);
  auto long_raw = exchange(*worker, request_line(kMessages, "cleanup"), kPatient);
  ASSERT_TRUE(long_raw) << long_raw.error().message;
  auto answer = interpret_answer(*long_raw);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_TRUE(tavlo::core::text::is_valid_utf8(*answer));
  EXPECT_NE(answer->find("\xEF\xBF\xBD"), std::string::npos) << "expected replaced byte sequences";
  const auto long_count = tavlo::core::text::char_count(*answer);
  EXPECT_GT(long_count, 20u);
  EXPECT_LE(long_count, 400u * 4u);  // no token of this vocabulary is longer than 4 characters

  // A smaller cap on the same prompt: at most 5 tokens of at most 4 characters.
  std::string line = request_line(kMessages, "cleanup");
  line.replace(line.find("400"), 3, "5");
  auto raw = exchange(*worker, line, kPatient);
  ASSERT_TRUE(raw) << raw.error().message;
  auto short_answer = interpret_answer(*raw);
  ASSERT_TRUE(short_answer) << short_answer.error().message;
  EXPECT_GT(tavlo::core::text::char_count(*short_answer), 0u);
  EXPECT_LE(tavlo::core::text::char_count(*short_answer), 20u);

  // A request the worker cannot read still gets exactly one line back.
  auto bad = exchange(*worker, "{\"messages\":7}", time_limit("cleanup"));
  ASSERT_TRUE(bad) << bad.error().message;
  auto bad_answer = interpret_answer(*bad);
  ASSERT_FALSE(bad_answer);
  EXPECT_EQ(bad_answer.error().code, WorkerError::Code::Reported);
  EXPECT_EQ(bad_answer.error().message.rfind("local llm: bad request", 0), 0u)
      << bad_answer.error().message;
  EXPECT_TRUE(request(*worker, kMessages, "cleanup"));
}

TEST_F(WorkerBridge, ATruncatedModelEndsTheWorkerCleanly) {
  const fs::path good = dir.path() / "random.gguf";
  ASSERT_EQ(lm::write_random_qwen3(good, lm::tiny_dims(), 2), "");
  const fs::path cut = dir.path() / "cut model.gguf";
  fs::copy_file(good, cut);
  fs::resize_file(cut, fs::file_size(good) / 2);
  auto worker = spawn(cut);
  ASSERT_NE(worker, nullptr);
  auto answer = request(*worker, kMessages, "warmup");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, WorkerError::Code::Closed);
  EXPECT_EQ(answer.error().message, "local worker closed");
  EXPECT_TRUE(tavlo::test::eventually([&] { return worker->has_exited(); }, 5s));
}

}  // namespace
