#include "app/shell/desktop/page_bridge.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json.h"

namespace tavlo::app::shell::desktop {
namespace {

constexpr std::string_view kBase = "http://127.0.0.1:41234";

struct NavigationCase {
  std::string name;
  std::string uri;
  bool allowed;
};

class Navigation : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(Navigation, StaysOnTheBridgesOrigin) {
  EXPECT_EQ(navigation_allowed(kBase, GetParam().uri), GetParam().allowed) << GetParam().uri;
}

INSTANTIATE_TEST_SUITE_P(
    PageBridge, Navigation,
    ::testing::Values(
        NavigationCase{"Asset", "http://127.0.0.1:41234/index.html", true},
        NavigationCase{"OriginAlone", "http://127.0.0.1:41234", true},
        NavigationCase{"QueryAndFragment", "http://127.0.0.1:41234/?page=notes#top", true},
        NavigationCase{"FragmentAlone", "http://127.0.0.1:41234#top", true},
        NavigationCase{"EmptyFrame", "about:blank", true},
        NavigationCase{"SourceDocumentFrame", "about:srcdoc", true},
        NavigationCase{"OwnBlob", "blob:http://127.0.0.1:41234/5f1c2d3e", true},
        NavigationCase{"LongerPort", "http://127.0.0.1:412345/index.html", false},
        NavigationCase{"UserInfoTrick", "http://127.0.0.1:41234@example.com/", false},
        NavigationCase{"HostSuffixTrick", "http://127.0.0.1:41234.example.com/", false},
        NavigationCase{"OtherHostSamePort", "http://localhost:41234/index.html", false},
        NavigationCase{"OtherScheme", "https://127.0.0.1:41234/index.html", false},
        NavigationCase{"Web", "https://example.com/", false},
        NavigationCase{"ForeignBlob", "blob:https://example.com/5f1c2d3e", false},
        NavigationCase{"Data", "data:text/html,<p>hi</p>", false},
        NavigationCase{"File", "file:///etc/passwd", false},
        NavigationCase{"OtherAboutPage", "about:config", false},
        NavigationCase{"Empty", "", false}),
    [](const auto& info) { return info.param.name; });

// The values reach the page as one JSON object literal, whatever characters they hold.
TEST(PageBridge, ScriptCarriesTheValuesAsOneJsonObject) {
  const std::string label = "main\"</script><script>";
  const std::string script = bridge_script(label, "ab\\cd\n", kBase);
  const std::string start = "var bridge = ";
  const auto from = script.find(start);
  ASSERT_NE(from, std::string::npos) << script;
  const auto to = script.find(";\n", from);
  ASSERT_NE(to, std::string::npos) << script;
  auto object = core::json::parse(script.substr(from + start.size(), to - from - start.size()));
  ASSERT_TRUE(object) << script;
  EXPECT_EQ(*object, (core::json::Json{{"label", label}, {"token", "ab\\cd\n"}, {"base", kBase}}));
  EXPECT_NE(script.find(std::string(kPageGlobal)), std::string::npos);
}

}  // namespace
}  // namespace tavlo::app::shell::desktop
