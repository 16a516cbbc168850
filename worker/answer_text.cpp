/*
 * Strips a model's thinking block from its raw output, then wraps an answer or an error as a
 * one-key JSON object for the reply line. strip_thinking handles a block opened in the output as
 * well as one whose opening tag came from the prompt.
 */
#include "worker/answer_text.h"

#include "core/json/json.h"

namespace tavlo::worker {

namespace {

constexpr std::string_view kOpen = "<think>";
constexpr std::string_view kClose = "</think>";

std::string_view skip_space(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\r' || s.front() == '\t'))
    s.remove_prefix(1);
  return s;
}

std::string reply(std::string_view key, std::string_view value) {
  core::json::Json j = core::json::Json::object();
  j[std::string(key)] = std::string(value);
  // dump(-1) gives a single line with no indentation, and the replace handler swaps bytes that are
  // not UTF-8 for U+FFFD instead of throwing.
  return j.dump(-1, ' ', false, core::json::Json::error_handler_t::replace);
}

}  // namespace

std::string strip_thinking(std::string_view raw) {
  std::string_view rest = skip_space(raw);
  if (rest.substr(0, kOpen.size()) == kOpen) {
    const auto end = rest.find(kClose);
    // The block opened but never closed, so there is no answer yet.
    if (end == std::string_view::npos) return {};
    return std::string(skip_space(rest.substr(end + kClose.size())));
  }
  // The opening tag sat in the prompt; only the closing one came out.
  const auto close = raw.find(kClose);
  if (close != std::string_view::npos && raw.substr(0, close).find(kOpen) == std::string_view::npos)
    return std::string(skip_space(raw.substr(close + kClose.size())));
  // No closing tag at all: the output comes back unchanged, leading white space included.
  return std::string(raw);
}

std::string text_reply(std::string_view answer) { return reply("text", answer); }
std::string error_reply(std::string_view message) { return reply("error", message); }

}  // namespace tavlo::worker
