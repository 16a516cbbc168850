// The engine keeps a prompt's prefix evaluated between requests. What it answers must not
// depend on that: every answer of one long-lived engine is compared with the answer of an
// engine loaded for that request alone, on the attentive random model, whose answers follow
// the whole prompt, so a stale, misplaced or missing piece of context shows.
#include "worker/llama_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/cleanup/messages.h"
#include "tests/support/temp_dir.h"
#include "tools/llm_models/llm_models.h"

namespace tavlo::worker {
namespace {

namespace lm = tools::llm_models;
using core::settings::CleanupLevel;
using core::settings::Language;

constexpr std::uint32_t kAnswerTokens = 12;

std::vector<ChatMessage> chat(const std::vector<core::cleanup::CleanupMsg>& messages) {
  std::vector<ChatMessage> out;
  for (const auto& m : messages) out.push_back({m.role, m.content});
  return out;
}

std::vector<ChatMessage> cleanup(std::string_view text, Language language = Language::English) {
  const core::cleanup::CleanupContext context{std::nullopt, std::nullopt, language, CleanupLevel::Light};
  return chat(core::cleanup::build_messages(text, context));
}

std::string words(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "so we move the meeting to Thursday because the report is late ";
  return s;
}

class LlamaEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("TAVLO_WORKER_THREADS", "2", 1);
    dir_ = new test::TempDir;
    model_ = (dir_->path() / "attentive.gguf").string();
    ASSERT_EQ(lm::write_attentive_qwen3(model_, 1), "");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::unique_ptr<LlmEngine> load() {
    auto engine = load_llama_engine(model_);
    EXPECT_TRUE(engine) << (engine ? "" : engine.error());
    return engine ? std::move(*engine) : nullptr;
  }

  // What an engine that never saw another request answers.
  static std::string fresh_answer(const std::vector<ChatMessage>& messages, PromptUse* use = nullptr) {
    auto engine = load();
    if (!engine) return "<no engine>";
    auto answer = engine->generate(messages, kAnswerTokens);
    if (use) *use = engine->last_prompt_use();
    return answer ? *answer : "<error: " + answer.error() + ">";
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline std::string model_;
};

TEST_F(LlamaEngineTest, AnswersAsAFreshEngineWhileEvaluatingOnlyTheNewTail) {
  struct Step {
    const char* what;
    std::vector<ChatMessage> messages;
    bool prefix_kept;  // the context still held this request's prefix
  };
  const std::vector<Step> steps = {
      {"first cleanup", cleanup("so um I think we should meet tomorrow"), false},
      {"same prompt, another dictation", cleanup("please send the budget numbers to Anna"), true},
      {"and another", cleanup(words(3)), true},
      {"Spanish prompt", cleanup("so um I think we should meet tomorrow", Language::Spanish), false},
      {"English again", cleanup("so um I think we should meet tomorrow"), false},
      {"a transform", {{"system", "Make a bulleted list."}, {"user", "milk eggs bread"}}, false},
      {"the transform on other text", {{"system", "Make a bulleted list."}, {"user", "call Anna"}}, true},
      {"a system prompt as long", {{"system", "Make a bulleted List."}, {"user", "call Anna"}}, false},
      {"one message, no prefix", {{"user", "milk eggs bread"}}, false},
      {"cleanup after it", cleanup("please send the budget numbers to Anna"), false},
  };
  auto engine = load();
  ASSERT_NE(engine, nullptr);
  std::vector<std::string> answers;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    auto answer = engine->generate(step.messages, kAnswerTokens);
    ASSERT_TRUE(answer) << answer.error();
    const PromptUse use = engine->last_prompt_use();
    PromptUse fresh_use;
    EXPECT_EQ(*answer, fresh_answer(step.messages, &fresh_use));
    EXPECT_FALSE(answer->empty());
    EXPECT_EQ(use.prompt_tokens, fresh_use.prompt_tokens);
    EXPECT_EQ(fresh_use.evaluated_tokens, fresh_use.prompt_tokens);
    if (step.prefix_kept) {
      // Only the last message and the answer header were evaluated.
      EXPECT_LT(use.evaluated_tokens, use.prompt_tokens);
      EXPECT_LT(use.evaluated_tokens, 100u + step.messages.back().content.size());
    } else {
      EXPECT_EQ(use.evaluated_tokens, use.prompt_tokens);
    }
    answers.push_back(*answer);
  }
  // The comparisons mean something only if the answers follow the prompt: another dictation
  // or another system prompt changes them, the same prompt repeats them.
  EXPECT_NE(answers[0], answers[1]);
  EXPECT_NE(answers[0], answers[3]);
  EXPECT_EQ(answers[0], answers[4]);
  EXPECT_NE(answers[6], answers[7]);
  EXPECT_EQ(answers[1], answers[9]);
}

TEST_F(LlamaEngineTest, TheScriptedModelAnswersItsTextWithAndWithoutTheKeptPrefix) {
  const std::string script = "We meet tomorrow at ten, I think.";
  const auto path = (dir_->path() / "scripted.gguf").string();
  ASSERT_EQ(lm::write_scripted_qwen3(path, script), "");
  auto loaded = load_llama_engine(path);
  ASSERT_TRUE(loaded) << loaded.error();
  auto& engine = **loaded;
  const std::vector<std::pair<std::vector<ChatMessage>, bool>> requests = {
      {cleanup("so um we meet tomorrow"), false},
      {cleanup("at ten I think"), true},
      {cleanup("at ten I think", Language::Spanish), false},
      {cleanup("at ten I think", Language::Spanish), true},
  };
  for (const auto& [messages, kept] : requests) {
    auto answer = engine.generate(messages, 400);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, script);
    const PromptUse use = engine.last_prompt_use();
    EXPECT_EQ(use.evaluated_tokens < use.prompt_tokens, kept);
  }
}

TEST_F(LlamaEngineTest, TheContextGrowsToWhatARequestNeedsAndNoFurther) {
  auto list = [](const std::string& text) {
    return std::vector<ChatMessage>{{"system", "Make a bulleted list."}, {"user", text}};
  };
  auto engine = load();
  ASSERT_NE(engine, nullptr);
  const auto small_request = list("milk eggs bread");
  auto small = engine->generate(small_request, kAnswerTokens);
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(engine->last_prompt_use().context_tokens, 2048u);

  // A long dictation and its answer need more than the first context: the engine grows it,
  // evaluates the whole prompt again and still answers as a fresh engine does.
  const auto long_request = list(words(40));
  auto grown = engine->generate(long_request, 400);
  ASSERT_TRUE(grown) << grown.error();
  const PromptUse use = engine->last_prompt_use();
  EXPECT_LT(use.prompt_tokens, 2048u);
  EXPECT_GT(use.prompt_tokens + 400, 2048u);
  EXPECT_EQ(use.context_tokens, 4096u);
  EXPECT_EQ(use.evaluated_tokens, use.prompt_tokens);
  auto fresh = load();
  ASSERT_NE(fresh, nullptr);
  auto fresh_grown = fresh->generate(long_request, 400);
  ASSERT_TRUE(fresh_grown);
  EXPECT_EQ(*grown, *fresh_grown);

  // Past the largest context the request fails, and the engine goes on answering.
  auto too_long = engine->generate(list(words(120)), kAnswerTokens);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().rfind("prompt too long (", 0), 0u) << too_long.error();
  EXPECT_NE(too_long.error().find("context 4096)"), std::string::npos) << too_long.error();
  auto after = engine->generate(small_request, kAnswerTokens);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, *small);
  EXPECT_EQ(engine->last_prompt_use().context_tokens, 4096u);
}

}  // namespace
}  // namespace tavlo::worker
