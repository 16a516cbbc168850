// Opening links and applications through the runtime's opener, and the words the user sees.
#include "app/dispatch/open.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/runtime/runtime.h"
#include "platform/fake/recording_opener.h"

namespace tavlo::app::dispatch {
namespace {

using platform::OpenError;
using platform::fake::RecordingOpener;

// Each test gets a runtime whose only service is this recording opener. The lambda copies the
// shared pointer into Services, so the test keeps its own handle for inspecting calls. `opener` is
// declared before `runtime`, so it is built first and the lambda sees it already set.
struct Opened {
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  runtime::ScopedRuntime runtime{[this] {
    runtime::Services s;
    s.opener = opener;
    return s;
  }()};
};

// One table row: the failure the fake opener reports (none means success), the language flag
// passed on, and the exact error text expected.
struct UrlCase {
  const char* name;
  std::optional<OpenError> failure;
  bool spanish;
  const char* error;  // null: success
};

// Lets gtest name a failing row by its case name instead of printing the struct's bytes.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class OpenUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(OpenUrl, HandsTheTargetOverAndWordsTheFailure) {
  const auto& c = GetParam();
  Opened o;
  // A nullopt failure leaves the opener succeeding.
  o.opener->fail_targets(c.failure);
  const auto result = open_url("/tmp/report 1.pdf", c.spanish);
  // Whatever the outcome, the opener is called exactly once, with the path passed unchanged, space
  // included.
  EXPECT_EQ(o.opener->calls(), (std::vector<RecordingOpener::Call>{{RecordingOpener::Call::Kind::Target, "/tmp/report 1.pdf"}}));
  if (!c.error) {
    EXPECT_TRUE(result);
    return;
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), c.error);
}

// A Failed error gets a prefix in the chosen language before the system text, even when that text
// is empty ("open failed: "). A NotStarted error passes the system text through unprefixed, even
// with spanish set. The last argument names each case.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenUrl,
    testing::Values(UrlCase{"Success", std::nullopt, false, nullptr},
                    UrlCase{"FailedEnglish", OpenError{OpenError::Kind::Failed, "no application for pdf", 3}, false,
                            "open failed: no application for pdf"},
                    UrlCase{"FailedSpanish", OpenError{OpenError::Kind::Failed, "no application for pdf", 3}, true,
                            "no se pudo abrir: no application for pdf"},
                    UrlCase{"FailedSilently", OpenError{OpenError::Kind::Failed, "", 1}, false, "open failed: "},
                    UrlCase{"NotStartedKeepsTheSystemsText", OpenError{OpenError::Kind::NotStarted, "No such file or directory", 0},
                            true, "No such file or directory"}),
    [](const testing::TestParamInfo<UrlCase>& info) { return std::string(info.param.name); });

TEST(OpenApp, StatusTextsInBothLanguages) {
  Opened o;
  EXPECT_EQ(open_app("Files", false), (std::pair<std::string, bool>{"Opened Files", true}));
  EXPECT_EQ(open_app("Files", true), (std::pair<std::string, bool>{"Se abrió Files", true}));
  // From here app opens fail; NotStarted is worded as a missing app with the name quoted, not as
  // the system's message.
  o.opener->fail_apps(OpenError{OpenError::Kind::NotStarted, "no installed application is named \"Nope\"", 0});
  EXPECT_EQ(open_app("Nope", false), (std::pair<std::string, bool>{"Couldn't find an app named \"Nope\"", false}));
  EXPECT_EQ(open_app("Nope", true), (std::pair<std::string, bool>{"No se encontró una app llamada \"Nope\"", false}));
  o.opener->fail_apps(OpenError{OpenError::Kind::Failed, "", 1});
  EXPECT_FALSE(open_app("Files", false).second);
  // The count is five: two opens of "Files", two of "Nope" and the last "Files". A failing
  // open_app still reaches the opener.
  EXPECT_EQ(o.opener->calls().size(), 5u);
  EXPECT_EQ(o.opener->calls()[0], (RecordingOpener::Call{RecordingOpener::Call::Kind::App, "Files"}));
}

// A bare runtime has no opener, so open_url fails and open_app falls back to the not-found
// wording.
TEST(OpenWithoutAnOpener, FailsWithoutTouchingAnything) {
  runtime::ScopedRuntime bare;
  EXPECT_FALSE(open_url("https://example.org", false));
  EXPECT_EQ(open_app("Files", true), (std::pair<std::string, bool>{"No se encontró una app llamada \"Files\"", false}));
}

}  // namespace
}  // namespace tavlo::app::dispatch
