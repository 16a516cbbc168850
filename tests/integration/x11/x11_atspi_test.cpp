// Reading another application's focused value through AT-SPI, against a real GTK application
// on Xvfb and a private accessibility bus.
//
// main() re-executes this program under `dbus-run-session` (rerun_in_private_session) with HOME
// and XDG_RUNTIME_DIR in a fresh temporary folder, so the accessibility bus (started on demand
// by the session bus) is our own. Listing the tests needs none of that.
#include <signal.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/linux/x11/atspi_focused_value.h"
#include "tests/support/eventually.h"
#include "x11_harness.h"

namespace {

using namespace std::chrono_literals;
using tavlo::test::eventually;
using tavlo::test::x11::TestWindow;
using tavlo::test::x11::Xvfb;

constexpr const char* kSessionEnv = "TAVLO_ATSPI_TEST_SESSION";

TEST(AtspiFocusedValue, ReadsTheFocusedFieldOfAnApplicationByProcess) {
  ::signal(SIGPIPE, SIG_IGN);
  Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  const std::vector<std::string> session = tavlo::test::x11::private_session_env();
  // The plain window first: it takes the focus when it appears.
  TestWindow plain(x, TAVLO_X11_TEST_WINDOW);
  ASSERT_TRUE(plain.ready());
  TestWindow gtk(x, {TAVLO_ATSPI_TEST_FIELD, "the first field", "draft message ✓"}, session,
                 "ready");
  ASSERT_TRUE(gtk.ready()) << "the GTK field did not take the focus";

  tavlo::platform::x11::AtspiFocusedValueReader reader;
  // The application announces itself on the bus on its own time.
  std::optional<std::string> value;
  EXPECT_TRUE(eventually([&] { return (value = reader.focused_value(gtk.pid())).has_value(); },
                         20s));
  EXPECT_EQ(value, std::optional<std::string>("draft message ✓"));
  // An application that is not on the accessibility bus, and no application at all.
  EXPECT_EQ(reader.focused_value(plain.pid()), std::nullopt);
  EXPECT_EQ(reader.focused_value(999999), std::nullopt);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto rc = tavlo::test::x11::rerun_in_private_session(argc, argv, kSessionEnv)) return *rc;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
