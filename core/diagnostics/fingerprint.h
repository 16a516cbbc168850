// A stable 64-bit identity of a crash, so that equal crashes group together across runs and
// machines: SipHash-1-3 with zero keys over the message and the frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::core::diagnostics {

// SipHash-1-3: one compression round per 8-byte block, three finalisation rounds.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const std::uint8_t* data, std::size_t size);

// 16 lower-case hex digits of siphash13(0, 0, stream), where the stream is the message's bytes
// (none when absent), 0xFF, then each frame's bytes followed by 0xFF. The 0xFF terminators keep
// "ab" + "c" apart from "a" + "bc"; an absent and an empty message hash alike.
std::string fingerprint(std::optional<std::string_view> message, const std::vector<std::string>& frames);

}  // namespace tavlo::core::diagnostics
