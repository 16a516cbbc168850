// Turning the model's raw output into the answer the application receives.
#pragma once

#include <string>
#include <string_view>

namespace tavlo::worker {

// Drops a thinking block the model wrote despite being told not to think (an unfinished
// block means there is no answer yet), then the white space after it.
std::string strip_thinking(std::string_view raw);

// The reply line for an answer (without the line feed): {"text":...}. Byte sequences that
// are not UTF-8 become U+FFFD, so the line is always valid JSON.
std::string text_reply(std::string_view answer);
std::string error_reply(std::string_view message);

}  // namespace tavlo::worker
