// Reading another application's focused value through AT-SPI, against a real GTK application
// on Xvfb and a private accessibility bus.
//
// main() re-executes this program under `dbus-run-session` with HOME and XDG_RUNTIME_DIR in a
// fresh temporary folder, so the accessibility bus (started on demand by the session bus) is
// our own. Listing the tests needs none of that.
#include <signal.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/linux/x11/atspi_focused_value.h"
#include "tests/support/eventually.h"
#include "tests/support/sanitizer_env.h"
#include "x11_harness.h"

namespace {

using namespace std::chrono_literals;
using tavlo::test::x11::Child;
using tavlo::test::eventually;
using tavlo::test::x11::TestWindow;
using tavlo::test::x11::Xvfb;

constexpr const char* kSessionEnv = "TAVLO_ATSPI_TEST_SESSION";

TEST(AtspiFocusedValue, ReadsTheFocusedFieldOfAnApplicationByProcess) {
  ::signal(SIGPIPE, SIG_IGN);
  Xvfb x;
  ASSERT_TRUE(x.ok()) << x.error();
  const std::vector<std::string> session = {
      std::string("DBUS_SESSION_BUS_ADDRESS=") + std::getenv("DBUS_SESSION_BUS_ADDRESS"),
      std::string("XDG_RUNTIME_DIR=") + std::getenv("XDG_RUNTIME_DIR")};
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

int run_outer(int argc, char** argv) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavlo-atspi-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const std::filesystem::path home = tmpl;
  std::filesystem::create_directories(home / "runtime");
  std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
  std::vector<std::string> env = {
      std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
      "HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
      std::string(kSessionEnv) + "=1"};
  if (const char* verbose = std::getenv("TAVLO_X11_TEST_VERBOSE"))
    env.push_back(std::string("TAVLO_X11_TEST_VERBOSE=") + verbose);
  for (const auto& e : tavlo::test::sanitizer_env()) env.push_back(e);
  std::vector<std::string> args = {"dbus-run-session", "--",
                                   std::filesystem::read_symlink("/proc/self/exe").string()};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  int rc = 1;
  {
    Child session;
    if (session.start(args, env, false, -1, /*inherit_output=*/true)) rc = session.wait(std::chrono::minutes(5));
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) listing = true;
  if (!listing && !std::getenv(kSessionEnv)) return run_outer(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
