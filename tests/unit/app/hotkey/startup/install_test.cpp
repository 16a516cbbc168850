// The start-up initialiser: the language's precedence, launch at login on a first start only,
// the push-to-talk binding read from the settings, the start-up lines, and the line that tells
// a terminal user start-up waits for the desktop keyring.
#include "app/hotkey/startup/install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/hotkey/session/controller.h"
#include "app/settings/settings_hooks.h"
#include "app/settings/settings_store.h"
#include "app/runtime/runtime.h"
#include "core/crypto/data_key.h"
#include "platform/fake/memory_key_store.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace tavlo::app::hotkey::imp {
namespace {

using core::settings::Language;

// Launch at login as the fake desktop keeps it.
class FakeAutostart final : public platform::Autostart {
 public:
  core::Result<bool, std::string> is_enabled() override { return enabled_; }
  core::Status set_enabled(bool enabled) override {
    ++calls;
    if (failure) return core::Err(*failure);
    enabled_ = enabled;
    return {};
  }
  bool enabled_ = false;
  int calls = 0;
  std::optional<std::string> failure;
};

// A key store that answers only once the test lets it, as a keyring waiting for its password.
class WaitingKeyStore final : public platform::KeyStore {
 public:
  core::Result<std::optional<std::string>, platform::KeyStoreError> read_secret(std::string_view s,
                                                                              std::string_view a) override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
    return inner_.read_secret(s, a);
  }
  core::Result<void, platform::KeyStoreError> store_secret(std::string_view s, std::string_view a,
                                                           std::string_view v) override {
    return inner_.store_secret(s, a, v);
  }
  core::Result<void, platform::KeyStoreError> delete_secret(std::string_view s, std::string_view a) override {
    return inner_.delete_secret(s, a);
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  platform::fake::MemoryKeyStore inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("TAVLO_LANGUAGE_OVERRIDE");
    ::unsetenv("KOBU_LANGUAGE");
  }
  void TearDown() override {
    ::unsetenv("TAVLO_LANGUAGE_OVERRIDE");
    ::unsetenv("KOBU_LANGUAGE");
  }

  // A runtime of the test's own, with a log the test reads and the given key store.
  void start(std::shared_ptr<platform::KeyStore> keys = std::make_shared<platform::fake::MemoryKeyStore>()) {
    runtime::Services services;
    services.key_store = std::move(keys);
    services.autostart = autostart_;
    services.log = [this](const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    };
    runtime_.reset();
    runtime_.emplace(std::move(services));
  }
  static InstallOptions quiet() {
    InstallOptions o;
    o.start_model_threads = false;
    o.start_tick_thread = false;
    o.start_key_tap = false;
    o.start_store_loops = false;
    return o;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool logged(const std::string& line) const {
    for (const auto& l : lines())
      if (l == line) return true;
    return false;
  }

  tavlo::test::TempDir home_;
  std::shared_ptr<FakeAutostart> autostart_ = std::make_shared<FakeAutostart>();
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::optional<runtime::ScopedRuntime> runtime_;
};

TEST_F(Install, TheLanguagesPrecedence) {
  struct Case {
    const char* override_value;  // null: unset
    const char* kobu_value;
    Language setting;
    Language chosen;
  };
  const Case cases[] = {
      {"fr", "es_MX", Language::Spanish, Language::English},  // set, unrecognised: English
      {"", "es", Language::Spanish, Language::English},       // set and empty decides too
      {"ES-es", nullptr, Language::English, Language::Spanish},
      {nullptr, "es_MX", Language::English, Language::Spanish},
      {nullptr, "en_GB", Language::Spanish, Language::English},
      {nullptr, nullptr, Language::Spanish, Language::Spanish},
      {nullptr, nullptr, Language::English, Language::English},
  };
  for (const auto& c : cases) {
    if (c.override_value) ::setenv("TAVLO_LANGUAGE_OVERRIDE", c.override_value, 1);
    else ::unsetenv("TAVLO_LANGUAGE_OVERRIDE");
    if (c.kobu_value) ::setenv("KOBU_LANGUAGE", c.kobu_value, 1);
    else ::unsetenv("KOBU_LANGUAGE");
    EXPECT_EQ(choose_language(c.setting), c.chosen)
        << (c.override_value ? c.override_value : "-") << " / " << (c.kobu_value ? c.kobu_value : "-");
  }
}

TEST_F(Install, LaunchAtLoginIsTurnedOnByTheFirstStartOnly) {
  start();
  install(quiet());
  EXPECT_EQ(autostart_->calls, 1);
  EXPECT_TRUE(autostart_->enabled_);
  // The settings file exists from here on (the data key was made on this first start).
  ASSERT_TRUE(persist_settings());

  // The user turns it off; the next start leaves that alone.
  autostart_->enabled_ = false;
  start();
  install(quiet());
  EXPECT_EQ(autostart_->calls, 1);
  EXPECT_FALSE(autostart_->enabled_);

  // A reset of all local data removes the settings: the next start counts as a first one, and
  // a failure to register is only printed.
  std::filesystem::remove(settings_path());
  autostart_->failure = "no autostart folder";
  start();
  install(quiet());
  EXPECT_EQ(autostart_->calls, 2);
  EXPECT_TRUE(logged("[kobu] default autostart enable failed: no autostart folder"));
}

TEST_F(Install, TheStartUpLinesAndThePushToTalkKeyFromTheSettings) {
  start();
  InstallOptions o = quiet();
  core::settings::Settings s;
  s.cleanup_mode = core::settings::CleanupMode::Raw;
  s.cleanup_level = core::settings::CleanupLevel::High;
  s.hotkey = core::settings::HotkeyChoice::RightShift;
  o.settings = s;
  o.language = Language::English;
  install(o);
  EXPECT_TRUE(logged("[kobu] cleanup mode: Raw, level: High"));
  EXPECT_TRUE(logged("[kobu] language: English"));
  EXPECT_TRUE(logged("[kobu] push-to-talk key: RightShift"));
  EXPECT_TRUE(logged("[kobu] ⚠ Accessibility NOT available — the push-to-talk key and paste need the X "
                     "server's XTEST and RECORD extensions, which it does not offer. Enable them in the X "
                     "server, then restart Tavlo."));
  const auto* binding = controller()->ptt_binding.get();
  ASSERT_NE(binding, nullptr);
  EXPECT_EQ(*binding, binding_for(core::settings::HotkeyChoice::RightShift));
  EXPECT_FALSE(is_spanish());
  EXPECT_EQ(settings_snapshot(), s);
  EXPECT_TRUE(core::crypto::current_key()) << "a first start makes the data key";
}

TEST(WaylandSession, EitherVariableTellsIt) {
  struct Case {
    const char* session_type;  // null: unset
    const char* wayland_display;
    bool wayland;
  };
  const Case cases[] = {
      {"wayland", nullptr, true},    // GNOME's default session on Debian 12
      {nullptr, "wayland-0", true},  // started from a terminal that lost XDG_SESSION_TYPE
      {"x11", "wayland-0", true},    // a Wayland display is there all the same
      {"x11", nullptr, false},       // "GNOME on Xorg"
      {"tty", "", false},            // an empty display names none
      {"Wayland", nullptr, false},
      {nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wayland_session(c.session_type, c.wayland_display), c.wayland)
        << (c.session_type ? c.session_type : "-") << " / " << (c.wayland_display ? c.wayland_display : "-");
  }
}

TEST_F(Install, AWaylandSessionIsToldOnceAtStartUp) {
  const std::string line =
      "[kobu] ⚠ Wayland session — the push-to-talk key and paste work only over the windows of X11 "
      "(XWayland) apps. Tavlo needs an X11 session: choose \"GNOME on Xorg\" at the login screen.";
  const auto saved = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto session_type = saved("XDG_SESSION_TYPE"), wayland_display = saved("WAYLAND_DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  for (const char* type : {"wayland", "x11"}) {
    SCOPED_TRACE(type);
    ::setenv("XDG_SESSION_TYPE", type, 1);
    start();
    {
      std::lock_guard lock(mu_);
      lines_.clear();
    }
    install(quiet());
    const auto all = lines();
    EXPECT_EQ(std::count(all.begin(), all.end(), line), std::string_view(type) == "wayland" ? 1 : 0);
  }
  for (const auto& [name, value] : {std::pair{"XDG_SESSION_TYPE", session_type}, std::pair{"WAYLAND_DISPLAY", wayland_display}}) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
}

TEST_F(Install, AKeyringThatKeepsStartUpWaitingIsAnnounced) {
  auto keys = std::make_shared<WaitingKeyStore>();
  start(keys);
  std::thread opener([&] {
    // The line comes while the keyring still holds start-up; then the keyring answers.
    EXPECT_TRUE(tavlo::test::eventually([&] {
      return logged("[kobu] waiting for the desktop keyring (it may be asking for its password)");
    }));
    keys->open();
  });
  install(quiet());
  opener.join();
  EXPECT_TRUE(core::crypto::current_key());
}

TEST_F(Install, AKeyringThatAnswersAtOnceIsNotAnnounced) {
  start();
  install(quiet());
  ASSERT_TRUE(runtime_->wait_for_threads());
  for (const auto& line : lines()) EXPECT_EQ(line.find("waiting for the desktop keyring"), std::string::npos);
}

}  // namespace
}  // namespace tavlo::app::hotkey::imp
