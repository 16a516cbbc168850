#include "core/cleanup/marker_repair.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/cleanup/layout.h"

namespace tavlo::core::cleanup {
namespace {

// Answers from a script, in order, and records what it was asked. An answer of "!error"
// fails; when the script runs out it upper-cases the request, which keeps its markers.
struct ScriptedProvider {
  std::deque<std::string> script;
  std::vector<std::string> requests;

  CleanupProvider callable() {
    return [this](std::string_view text) -> Result<std::string> {
      requests.emplace_back(text);
      if (script.empty()) {
        std::string up(text);
        for (char& c : up)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        return up;
      }
      std::string next = std::move(script.front());
      script.pop_front();
      if (next == "!error") return Err("cleanup provider unavailable");
      return next;
    };
  }
};

const std::string kFour = "one [[NL]] two [[NP]] three [[NL]] four [[NP]] five";

TEST(RepairLayoutMarkers, AnswerIsKeptWhenNothingIsMissing) {
  ScriptedProvider p;
  auto no_markers = repair_layout_markers("plain text", "Plain text.", p.callable());
  ASSERT_TRUE(no_markers);
  EXPECT_EQ(*no_markers, "Plain text.");
  // Only the total counts: a line marker may stand where a paragraph marker was.
  auto same_count = repair_layout_markers("a [[NL]] b [[NP]] c", "A [[NP]] B [[NP]] C", p.callable());
  ASSERT_TRUE(same_count);
  EXPECT_EQ(*same_count, "A [[NP]] B [[NP]] C");
  EXPECT_TRUE(p.requests.empty());
}

TEST(RepairLayoutMarkers, WholeTextIsAskedAgainFirst) {
  ScriptedProvider p;
  p.script = {"One [[NL]] Two [[NP]] Three [[NL]] Four [[NP]] Five."};
  auto out = repair_layout_markers(kFour, "One two three four five.", p.callable());
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "One [[NL]] Two [[NP]] Three [[NL]] Four [[NP]] Five.");
  ASSERT_EQ(p.requests.size(), 1u);
  EXPECT_EQ(p.requests[0], kFour);
}

TEST(RepairLayoutMarkers, FewSurvivorsFallBackToSegments) {
  ScriptedProvider p;
  // The retry keeps one marker of four (2 x 1 < 4): every segment goes on its own.
  p.script = {"One [[NL]] two three four five", " One. ", "Two.", "Three.", "Four.", "Five. "};
  auto out = repair_layout_markers(kFour, "One [[NL]] rest", p.callable());
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "One. [[NL]] Two. [[NP]] Three. [[NL]] Four. [[NP]] Five.");
  const std::vector<std::string> asked = {kFour, "one", "two", "three", "four", "five"};
  EXPECT_EQ(p.requests, asked);
}

TEST(RepairLayoutMarkers, HalfSurvivingSplitsAtTheLowerMiddleMarker) {
  ScriptedProvider p;
  // Two of four survive: split after the second marker; each half keeps its markers when
  // asked again (the script runs out and the provider echoes in upper case).
  p.script = {"One [[NL]] Two [[NP]] three four five"};
  auto out = repair_layout_markers(kFour, "x", p.callable());
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "ONE [[NL]] TWO [[NP]] THREE [[NL]] FOUR [[NP]] FIVE");
  const std::vector<std::string> asked = {kFour, "one [[NL]] two [[NP]]",
                                          "three [[NL]] four [[NP]] five"};
  EXPECT_EQ(p.requests, asked);
}

TEST(RepairLayoutMarkers, SegmentsKeepATrailingMarkerAndItsSpace) {
  ScriptedProvider p;
  p.script = {"no markers at all", "Hello."};
  auto out = repair_layout_markers("hello [[NL]]", "Hello.", p.callable());
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "Hello. [[NL]] ");
  EXPECT_EQ(p.requests.size(), 2u);
}

TEST(RepairLayoutMarkers, FirstProviderErrorEndsTheRepair) {
  for (std::size_t failing = 0; failing < 3; ++failing) {
    ScriptedProvider p;
    p.script = {"One [[NL]] two three four five", "One.", "Two.", "Three."};
    p.script[failing] = "!error";
    auto out = repair_layout_markers(kFour, "none", p.callable());
    ASSERT_FALSE(out) << failing;
    EXPECT_EQ(out.error(), "cleanup provider unavailable");
    EXPECT_EQ(p.requests.size(), failing + 1);
  }
}

TEST(RepairByHalves, TextWithoutMarkersIsCleanedOnce) {
  ScriptedProvider p;
  p.script = {"Cleaned."};
  auto out = repair_by_halves("cleaned", p.callable());
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "Cleaned.");
  EXPECT_EQ(p.requests.size(), 1u);
}

}  // namespace
}  // namespace tavlo::core::cleanup
