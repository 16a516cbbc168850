// The event names: one list, unique names, and the front end's generated constants carrying
// exactly the same names; the window labels both sides use.
#include "app/base/events.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "app/base/event_sink.h"

namespace tavlo::app::event {
namespace {

// A missing generated file gives an empty string, which the test below turns into a clear failure.
std::string read_generated() {
  std::ifstream in(TAVLO_EVENTS_TS);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Events, NamesAreUniqueAndOfTheirScheme) {
  std::set<std::string_view> constants, names;
  for (const auto& e : all_events()) {
    EXPECT_TRUE(constants.insert(e.constant).second) << e.constant;
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
    EXPECT_EQ(e.name.rfind("kobu://", 0), 0u) << e.name;
  }
  EXPECT_EQ(kPillState, "kobu://flowbar/state");
  EXPECT_EQ(kDownloadProgress, "kobu://hub/download-progress");
}

TEST(Events, TheFrontEndsConstantsAreTheSameList) {
  const std::string ts = read_generated();
  ASSERT_FALSE(ts.empty()) << "no generated file at " << TAVLO_EVENTS_TS;
  // Every `key: "kobu://..."` entry of the generated object, in order.
  const std::regex entry(R"re(\n  ([a-zA-Z0-9]+): "(kobu://[^"]+)",)re");
  std::vector<std::pair<std::string, std::string>> generated;
  for (std::sregex_iterator it(ts.begin(), ts.end(), entry), end; it != end; ++it)
    generated.emplace_back((*it)[1], (*it)[2]);
  const auto all = all_events();
  // Equal counts plus the index-by-index check below mean the same names in the same order.
  ASSERT_EQ(generated.size(), all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    // kPillState -> pillState
    std::string key(all[i].constant.substr(1));
    key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    EXPECT_EQ(generated[i].first, key);
    EXPECT_EQ(generated[i].second, all[i].name);
  }
  // Each label must appear in the generated file as a quoted value followed by a comma.
  for (auto w : {base::Window::Overlay, base::Window::Main})
    EXPECT_NE(ts.find(": \"" + std::string(base::window_label(w)) + "\","), std::string::npos)
        << base::window_label(w);
}

TEST(Events, WindowLabelsRoundTripAndNothingElseIsAWindow) {
  for (auto w : {base::Window::Overlay, base::Window::Main})
    EXPECT_EQ(base::window_from_label(base::window_label(w)), w);
  EXPECT_EQ(base::window_label(base::Window::Overlay), "kobu_bar");
  EXPECT_EQ(base::window_label(base::Window::Main), "main");
  // Matching is exact: an empty label, a different case, a trailing space or any other name is
  // rejected.
  for (const char* label : {"", "Main", "kobu_bar ", "overlay"})
    EXPECT_FALSE(base::window_from_label(label)) << label;
}

}  // namespace
}  // namespace tavlo::app::event
