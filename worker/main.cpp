// tavlo-llm-worker <model path>
//
// Loads the model, then answers one JSON request per line on standard input with one JSON
// line on standard output: {"text": ...} or {"error": ...}. It runs until its input ends or
// it is killed. Diagnostics go to standard error only.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <string>

#include "core/json/reader.h"
#include "worker/answer_text.h"
#include "worker/llama_engine.h"
#include "worker/parent_watch.h"
#include "worker/scheduling.h"

namespace {

using tavlo::core::json::ObjectReader;

struct Message {
  std::string content;
  std::string role;
  static Message from_json(const ObjectReader& r) {
    return {r.required<std::string>("content"), r.required<std::string>("role")};
  }
};

struct Request {
  std::uint32_t max_tokens;
  std::vector<Message> messages;
  static Request from_json(const ObjectReader& r) {
    return {r.defaulted<std::uint32_t>("max_tokens", 400), r.required<std::vector<Message>>("messages")};
  }
};

std::string answer(tavlo::worker::LlmEngine& engine, const std::string& line) {
  auto request = tavlo::core::json::read<Request>(line);
  if (!request) return tavlo::worker::error_reply("bad request: " + request.error());
  std::vector<tavlo::worker::ChatMessage> chat;
  for (auto& m : request->messages) chat.push_back({std::move(m.role), std::move(m.content)});
  auto raw = engine.generate(chat, request->max_tokens);
  if (std::getenv("TAVLO_WORKER_LOG")) {
    const auto use = engine.last_prompt_use();
    std::fprintf(stderr, "[tavlo-llm-worker] prompt %u tokens, %u evaluated, context %u\n",
                 use.prompt_tokens, use.evaluated_tokens, use.context_tokens);
  }
  if (!raw) return tavlo::worker::error_reply(raw.error());
  return tavlo::worker::text_reply(tavlo::worker::strip_thinking(*raw));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <model.gguf>\n", argv[0]);
    return 2;
  }
  // Answers get a descriptor of their own; whatever else writes to standard output (the
  // engine's own prints) lands on standard error and cannot corrupt the protocol.
  const int answer_fd = dup(STDOUT_FILENO);
  if (answer_fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::perror("tavlo-llm-worker: stdout");
    return 1;
  }
  FILE* answers = fdopen(answer_fd, "w");
  std::signal(SIGPIPE, SIG_IGN);  // a vanished reader shows up as a failed write

  // Before the engine starts its threads, which inherit it. With every core busy, a cleanup
  // request took 0.62 s in slices of 0.1 ms against 0.76 s in the kernel's default of 2.8 ms
  // (medians of 15 rounds); idle the two are level.
  tavlo::worker::ask_for_short_slices(std::chrono::microseconds(100));
  // Before the model loads, which takes a while: nothing is a reason to outlive the application.
  tavlo::worker::end_with_parent();
  auto engine = tavlo::worker::load_llama_engine(argv[1]);
  if (!engine) {
    std::fprintf(stderr, "[tavlo-llm-worker] %s\n", engine.error().c_str());
    return 1;
  }
  std::fprintf(stderr, "[tavlo-llm-worker] ready (%s)\n", argv[1]);

  std::string line;
  while (std::getline(std::cin, line)) {
    const std::string reply = answer(**engine, line) + "\n";
    if (std::fwrite(reply.data(), 1, reply.size(), answers) != reply.size() || std::fflush(answers) != 0)
      return 0;  // the application is gone
  }
  return 0;
}
