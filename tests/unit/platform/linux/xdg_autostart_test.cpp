// Launch at login as an XDG autostart entry, against a private XDG_CONFIG_HOME: the file that
// turning it on writes, what reading it counts as on, and the quoting of the Exec value.
#include "platform/linux/xdg_autostart.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>

#include "tests/support/temp_dir.h"

namespace tavlo::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Reads in binary mode so the comparisons below see the file's bytes exactly as written, with no
// line-ending translation.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets (or, with null, removes) an environment variable for the test's life.
class ScopedEnv {
 public:
  // Records the earlier value before changing anything, so the destructor can put it back; an
  // unset variable and one set to an empty string stay distinct through the optional.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  // Locals are destroyed in reverse order, so nested ScopedEnvs for the same name unwind
  // correctly: the inner one restores what the outer one set, then the outer one restores the
  // original.
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // The pointer is kept, not copied, so the name must outlive the object; every caller here passes
  // a string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// ---- the Exec value

struct ExecCase {
  const char* name;
  std::string program;
  std::string value;  // as it stands in the file
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const ExecCase& c, std::ostream* os) { *os << c.name; }

class ExecValue : public testing::TestWithParam<ExecCase> {};

// Each row is checked both ways: writing the program must give the file's text, and reading that
// text must give the program back.
TEST_P(ExecValue, QuotesReservedCharactersAndReadsBack) {
  const auto& c = GetParam();
  EXPECT_EQ(desktop_exec_value(c.program), c.value);
  EXPECT_EQ(desktop_exec_program(c.value), c.program);
}

// Worked example, Backslash: the quoting turns the one backslash into two, then the string escape
// doubles each of them, so the file holds four. Percent is doubled whether or not the value is
// quoted. Case names become test names, so they must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, ExecValue,
    testing::Values(ExecCase{"Plain", "/usr/bin/tavlo", "/usr/bin/tavlo"},
                    ExecCase{"Space", "/opt/My Apps/tavlo", "\"/opt/My Apps/tavlo\""},
                    // The quoting's backslash, then the string escape of every backslash.
                    ExecCase{"QuoteDollarBacktick", "/opt/a\"b$c`d/tavlo", "\"/opt/a\\\\\"b\\\\$c\\\\`d/tavlo\""},
                    ExecCase{"Backslash", "/opt/a\\b/tavlo", "\"/opt/a\\\\\\\\b/tavlo\""},
                    ExecCase{"Percent", "/opt/100%/tavlo", "/opt/100%%/tavlo"},
                    ExecCase{"PercentQuoted", "/opt/100% sure/tavlo", "\"/opt/100%% sure/tavlo\""},
                    ExecCase{"Newline", "/opt/a\nb/tavlo", "\"/opt/a\\nb/tavlo\""},
                    ExecCase{"Parentheses", "/opt/tavlo (2)/tavlo", "\"/opt/tavlo (2)/tavlo\""}),
    [](const testing::TestParamInfo<ExecCase>& info) { return std::string(info.param.name); });

// Values other writers produce: reading stops at the first unquoted space, so trailing field codes
// and flags are dropped.
TEST(ExecProgram, ReadsEntriesOtherWritersMade) {
  EXPECT_EQ(desktop_exec_program("/usr/bin/tavlo %U"), "/usr/bin/tavlo");
  EXPECT_EQ(desktop_exec_program("  \"/opt/x y/tavlo\" --flag"), "/opt/x y/tavlo");
  // The reader is more lenient than the writer, which would emit three backslashes here.
  EXPECT_EQ(desktop_exec_program("\"/opt/a\\\"b/tavlo\""), "/opt/a\"b/tavlo");  // a lone backslash before a quote
  EXPECT_EQ(desktop_exec_program("\"/opt/unterminated"), std::nullopt);
  // A value made only of a field code has no program in it.
  EXPECT_EQ(desktop_exec_program("%U"), std::nullopt);
  EXPECT_EQ(desktop_exec_program("   "), std::nullopt);
}

// ---- the entry on disk

class XdgAutostartTest : public testing::Test {
 protected:
  // Members are initialised in declaration order: config_ needs dir_, XDG_CONFIG_HOME is set
  // before autostart_ exists, and it is restored only after autostart_ is destroyed.
  TempDir dir_;
  const fs::path config_ = dir_ / "config";
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.c_str()};
  const fs::path entry_ = config_ / "autostart" / "com.tavlo.tavlo.desktop";
  // The space in the path forces the Exec value to be quoted, as the expected file text shows.
  const std::string exe_ = (dir_ / "My Apps" / "tavlo").string();
  XdgAutostart autostart_{{"com.tavlo.tavlo", exe_}};
};

TEST_F(XdgAutostartTest, EnablingWritesAnEntryThatRunsUsAndDisablingRemovesIt) {
  EXPECT_EQ(autostart_.entry_path().value(), entry_);
  EXPECT_EQ(autostart_.is_enabled().value(), false);

  ASSERT_TRUE(autostart_.set_enabled(true));
  EXPECT_EQ(read_file(entry_), "[Desktop Entry]\nType=Application\nName=Tavlo\nExec=\"" + exe_ +
                                   "\"\nTerminal=false\n");
  EXPECT_EQ(autostart_.is_enabled().value(), true);
  // Turning it on again rewrites the same entry; no temporary file is left beside it.
  ASSERT_TRUE(autostart_.set_enabled(true));
  // Exactly one file in the folder: rewriting leaves no temporary file beside the entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry_.parent_path()), fs::directory_iterator()), 1);

  ASSERT_TRUE(autostart_.set_enabled(false));
  EXPECT_FALSE(fs::exists(entry_));
  EXPECT_EQ(autostart_.is_enabled().value(), false);
  // Disabling when no entry exists still succeeds.
  EXPECT_TRUE(autostart_.set_enabled(false));  // nothing to remove is no failure
}

struct EntryCase {
  const char* name;
  std::string text;  // "{exe}" stands for our Exec value
  bool enabled;
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class EntryContents : public XdgAutostartTest, public testing::WithParamInterface<EntryCase> {};

// Substitutes the quoted Exec value for each placeholder. The loop ends because the replacement
// never contains "{exe}" itself.
TEST_P(EntryContents, CountAsOnOnlyWhenTheyRunUsAndAreNotSwitchedOff) {
  std::string text = GetParam().text;
  for (std::size_t at; (at = text.find("{exe}")) != std::string::npos;) text.replace(at, 5, desktop_exec_value(exe_));
  // The fixture creates no folders, so the test makes the autostart folder before writing the
  // entry.
  fs::create_directories(entry_.parent_path());
  std::ofstream(entry_) << text;
  EXPECT_EQ(autostart_.is_enabled().value(), GetParam().enabled);
}

// Only keys in the [Desktop Entry] group count. Hidden=true or X-GNOME-Autostart-enabled=false
// switches the entry off, spaces around '=' are accepted, and an Exec that cannot be parsed is not
// ours.
INSTANTIATE_TEST_SUITE_P(
    Table, EntryContents,
    testing::Values(
        EntryCase{"Ours", "[Desktop Entry]\nType=Application\nExec={exe}\n", true},
        EntryCase{"OursWithArgumentsAndSpaces", "# written by hand\n[Desktop Entry]\nExec = {exe} --quiet\n", true},
        EntryCase{"Hidden", "[Desktop Entry]\nExec={exe}\nHidden=true\n", false},
        EntryCase{"HiddenFalse", "[Desktop Entry]\nExec={exe}\nHidden=false\n", true},
        EntryCase{"GnomeSwitchedOff", "[Desktop Entry]\nExec={exe}\nX-GNOME-Autostart-enabled=false\n", false},
        EntryCase{"HiddenInAnotherGroup", "[Desktop Entry]\nExec={exe}\n[Desktop Action x]\nHidden=true\n", true},
        EntryCase{"AnotherProgram", "[Desktop Entry]\nExec=/usr/bin/other\n", false},
        EntryCase{"ExecOnlyInAnotherGroup", "[Desktop Action x]\nExec={exe}\n", false},
        EntryCase{"NoExec", "[Desktop Entry]\nType=Application\n", false},
        EntryCase{"MalformedExec", "[Desktop Entry]\nExec=\"/opt/My Apps/tavlo\n", false}),
    [](const testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

TEST_F(XdgAutostartTest, TheFolderComesFromTheEnvironmentAtEachCall) {
  const ScopedEnv home("HOME", (dir_ / "home").c_str());
  {
    // With XDG_CONFIG_HOME unset, the path falls back to $HOME/.config.
    const ScopedEnv unset("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(autostart_.entry_path().value(), dir_ / "home" / ".config" / "autostart" / "com.tavlo.tavlo.desktop");
    ASSERT_TRUE(autostart_.set_enabled(true));
    EXPECT_TRUE(fs::exists(dir_ / "home" / ".config" / "autostart" / "com.tavlo.tavlo.desktop"));
  }
  {
    // A relative value is no base folder at all.
    const ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
    // A relative XDG_CONFIG_HOME is ignored, giving the same fallback as when it is unset.
    EXPECT_EQ(autostart_.entry_path().value(), dir_ / "home" / ".config" / "autostart" / "com.tavlo.tavlo.desktop");
  }
  // Both inner scopes have unwound, so the fixture's config_ is back in force.
  EXPECT_EQ(autostart_.is_enabled().value(), false);  // back in XDG_CONFIG_HOME, where nothing was written
}

TEST_F(XdgAutostartTest, AFolderThatCannotHoldTheEntryIsAnError) {
  // A file where the autostart folder should be: nothing can be written below it (whoever we are).
  fs::create_directories(config_);
  // A plain file where the autostart folder belongs makes creating the folder fail; the error must
  // name the entry path, and reading still reports "off" rather than an error.
  std::ofstream(config_ / "autostart") << "not a folder";
  const auto enabled = autostart_.set_enabled(true);
  ASSERT_FALSE(enabled);
  EXPECT_NE(enabled.error().find(entry_.string()), std::string::npos) << enabled.error();
  EXPECT_EQ(autostart_.is_enabled().value(), false);
}

TEST_F(XdgAutostartTest, AnEntryThatCannotBeReadIsAnError) {
  // The folder is not empty, so it can neither be read as an entry nor removed: both calls must
  // return errors.
  fs::create_directories(entry_ / "inside");  // a folder by the entry's name, not empty
  EXPECT_FALSE(autostart_.is_enabled());
  EXPECT_FALSE(autostart_.set_enabled(false));
}

TEST(XdgAutostartDefaults, RunTheCurrentExecutable) {
  TempDir dir;
  const ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().c_str());
  // The default-constructed object uses the com.tavlo.tavlo id and the running executable.
  XdgAutostart autostart;
  ASSERT_TRUE(autostart.set_enabled(true));
  const std::string text = read_file(dir / "autostart" / "com.tavlo.tavlo.desktop");
  // The expected Exec value is the canonical /proc/self/exe path, quoted by the same function the
  // writer uses.
  EXPECT_NE(text.find("Exec=" + desktop_exec_value(fs::canonical("/proc/self/exe").string()) + "\n"), std::string::npos)
      << text;
  EXPECT_EQ(autostart.is_enabled().value(), true);
}

}  // namespace
}  // namespace tavlo::platform
