// What a crash report may carry: only the system's own backtrace frames, and messages with
// keys, home-folder paths, e-mail addresses and links replaced by placeholders.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavlo::core::diagnostics {

inline constexpr std::size_t kMaxOwnFrames = 12;
inline constexpr std::size_t kMaxMessageBytes = 200;

// The frames, in order, of the core library, the application and the speech recogniser (by
// symbol prefix); at most the first 12. Audio, standard-library and other libraries' frames
// are dropped.
std::vector<std::string> sanitize_frames(const std::vector<std::string>& frames);

// Word by word (split at Unicode white space, joined by single spaces): API keys and the word
// after "bearer" become "<key>", home-folder paths "<path>", words with "@" and "." "<email>",
// links "<url>". Cut to at most 200 bytes, on a character boundary.
std::string sanitize_message(std::string_view message);

}  // namespace tavlo::core::diagnostics
