// The permission and system-settings commands over the simulated desktop, a simulated
// microphone and a recording process launcher.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "app/settings/settings_hooks.h"
#include "audio/simulated_input.h"
#include "tests/unit/app/shell/commands/shell_command_harness.h"

namespace tavlo::app::shell {
namespace {

using core::json::Json;
using test_support::ShellCommandTest;

// Builds a simulated input host for one table row. `present` decides whether a default input
// exists at all, and `bluetooth` decides whether that input is reported as Bluetooth.
std::shared_ptr<audio::InputHost> microphone(bool present, bool bluetooth) {
  audio::SimulatedInputOptions o;
  o.device_present = present;
  o.bluetooth = bluetooth;
  return std::make_shared<audio::SimulatedInputHost>(o);
}

// ---- the status of both permissions, and the Bluetooth banner

struct StatusCase {
  // Used both as the generated test name and by PrintTo, so each row keeps its own name.
  const char* name;
  // When false, the row's runtime gets no desktop trust service at all. This is different from
  // having the service answer untrusted.
  bool trust_service;
  bool trusted;
  // When false, the microphone permission reads false, and the Bluetooth answer is "false" even
  // when the row's bluetooth flag is true.
  bool mic_present;
  bool bluetooth;
  // The exact compact JSON that get_status must return, with accessibility listed before
  // microphone.
  const char* status;
  const char* is_bluetooth;
};

// Lets gtest print a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class PermissionStatus : public ShellCommandTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(PermissionStatus, ReportsTrustAndTheDefaultInput) {
  const auto& c = GetParam();
  auto s = services();
  // Removing the trust service makes accessibility read false even though the simulated desktop
  // below is set to trusted (the NoTrustService row).
  if (!c.trust_service) s.desktop.trust = nullptr;
  // desktop_ is the same object the fixture installs as the trust service, so this setting is what
  // get_status reports when the service is kept.
  desktop_->set_trusted(c.trusted);
  // The fixture's services carry no audio input, so each row adds its own microphone before the
  // runtime is built.
  s.desktop.audio_input = microphone(c.mic_present, c.bluetooth);
  // This runtime is built over the changed services and lives until the end of the test, so the
  // commands below see this row's trust and microphone.
  runtime::ScopedRuntime scoped(std::move(s));
  EXPECT_EQ(answer("get_status"), c.status);
  EXPECT_EQ(answer("is_bluetooth_mic"), c.is_bluetooth);
  // Asking changes nothing: there is no system prompt to show, and the answer stays the same.
  EXPECT_EQ(answer("request_microphone"), "null");
  EXPECT_EQ(answer("request_accessibility"), "null");
  EXPECT_EQ(answer("get_status"), c.status);
}

// Example, NoMicrophone: bluetooth is true but mic_present is false, so the status reports
// microphone false and is_bluetooth_mic still answers "false".
INSTANTIATE_TEST_SUITE_P(
    Table, PermissionStatus,
    testing::Values(
        StatusCase{"TrustedWithMicrophone", true, true, true, false, R"({"accessibility":true,"microphone":true})", "false"},
        StatusCase{"UntrustedWithBluetooth", true, false, true, true, R"({"accessibility":false,"microphone":true})", "true"},
        StatusCase{"NoMicrophone", true, true, false, true, R"({"accessibility":true,"microphone":false})", "false"},
        StatusCase{"NoTrustService", false, true, true, false, R"({"accessibility":false,"microphone":true})", "false"}),
    [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// The reply is a JSON string, so its compact form keeps the surrounding quotes.
TEST_F(ShellCommandTest, PlatformIsTheOneTheFrontEndKnows) { EXPECT_EQ(answer("platform"), "\"macos\""); }

// ---- the clipboard

TEST_F(ShellCommandTest, CopyToClipboardAnswersWhetherThePasteboardHoldsTheText) {
  // Non-ASCII text must reach the pasteboard byte for byte, and a successful copy answers true.
  EXPECT_EQ(answer("copy_to_clipboard", Json{{"text", "Olá, café"}}), "true");
  EXPECT_EQ(desktop_->pasteboard_text(), "Olá, café");

  // The change count is read before the malformed calls so the check after them proves they left
  // the pasteboard alone.
  const auto count = desktop_->pasteboard_change_count();
  // A missing or non-string text rejects the call outright rather than answering false.
  EXPECT_FALSE(call("copy_to_clipboard", Json::object()));
  EXPECT_FALSE(call("copy_to_clipboard", Json{{"text", 7}}));
  EXPECT_EQ(desktop_->pasteboard_change_count(), count);

  // A pasteboard failure is answered with false instead of a rejection.
  desktop_->fail_pasteboard("the clipboard owner vanished");
  EXPECT_EQ(answer("copy_to_clipboard", Json{{"text", "later"}}), "false");
  desktop_->fail_pasteboard(std::nullopt);
  // The text from the first copy is still there, so the failed copy wrote nothing.
  EXPECT_EQ(desktop_->pasteboard_text(), "Olá, café");

  // With no pasteboard service in the runtime, the command also answers false.
  auto s = services();
  s.desktop.pasteboard = nullptr;
  runtime::ScopedRuntime bare(std::move(s));
  EXPECT_EQ(answer("copy_to_clipboard", Json{{"text", "nowhere"}}), "false");
}

// ---- the settings programs

std::vector<std::string> commands(const std::vector<platform::Launch>& launches) {
  // Flattens each launch into its program followed by its arguments, joined by spaces. For
  // example, program "pavucontrol" with args {"--tab=4"} becomes "pavucontrol --tab=4".
  std::vector<std::string> out;
  for (const auto& l : launches) {
    std::string line = l.program;
    for (const auto& a : l.args) line += " " + a;
    out.push_back(line);
  }
  return out;
}

struct DesktopCase {
  const char* name;
  // The desktop name is passed straight to settings_programs, so this table exercises the matching
  // logic without touching the environment.
  const char* desktop;
  SettingsPane pane;
  // The full expected order of attempts, including the programs that would only be tried after
  // earlier ones fail.
  std::vector<std::string> order;
};

void PrintTo(const DesktopCase& c, std::ostream* os) { *os << c.name; }

// No shell fixture is needed here, because settings_programs is called directly with a pane and a
// desktop name.
class SettingsPrograms : public testing::TestWithParam<DesktopCase> {};

TEST_P(SettingsPrograms, PutTheDesktopsOwnFirst) {
  const auto& c = GetParam();
  EXPECT_EQ(commands(settings_programs(c.pane, c.desktop)), c.order);
}

// The order used when the desktop is neither GNOME nor KDE, with pavucontrol first.
const std::vector<std::string> kNeutralOrder = {"pavucontrol --tab=4", "gnome-control-center sound",
                                                "systemsettings kcm_pulseaudio"};

// GNOME is recognised inside a colon-separated list ("ubuntu:GNOME") and in lower case
// ("gnome-classic"), but not as a prefix of a longer name. Only GNOME's microphone pane adds an
// extra entry in front; KDE's privacy pane gives the same list as its sound pane.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsPrograms,
    testing::Values(
        DesktopCase{"GnomeSound", "GNOME", SettingsPane::SoundInput,
                    {"gnome-control-center sound", "pavucontrol --tab=4", "systemsettings kcm_pulseaudio"}},
        DesktopCase{"UbuntuGnomeMicrophone", "ubuntu:GNOME", SettingsPane::MicrophonePrivacy,
                    {"gnome-control-center microphone", "gnome-control-center sound", "pavucontrol --tab=4",
                     "systemsettings kcm_pulseaudio"}},
        DesktopCase{"GnomeClassicInAnyCase", "gnome-classic", SettingsPane::SoundInput,
                    {"gnome-control-center sound", "pavucontrol --tab=4", "systemsettings kcm_pulseaudio"}},
        DesktopCase{"Kde", "KDE", SettingsPane::MicrophonePrivacy,
                    {"systemsettings kcm_pulseaudio", "pavucontrol --tab=4", "gnome-control-center sound"}},
        DesktopCase{"Xfce", "XFCE", SettingsPane::SoundInput, kNeutralOrder},
        DesktopCase{"NotGnomeByPrefixAlone", "GNOMEISH", SettingsPane::SoundInput, kNeutralOrder},
        DesktopCase{"Unknown", "", SettingsPane::MicrophonePrivacy, kNeutralOrder}),
    [](const testing::TestParamInfo<DesktopCase>& info) { return std::string(info.param.name); });

// Pins the desktop to GNOME for the command tests and sets a marker variable that the launches
// must carry. TearDown removes both so no other test sees them.
class SettingsCommands : public ShellCommandTest {
 protected:
  void SetUp() override {
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    ::setenv("TAVLO_SETTINGS_MARKER", "1", 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("TAVLO_SETTINGS_MARKER");
  }
};

// Only gnome-control-center fails, so pavucontrol is started after it and systemsettings is never
// tried. The failed attempt is still recorded among the launches.
TEST_F(SettingsCommands, StartTheFirstProgramThatRunsWithOurEnvironment) {
  launcher_.fail("gnome-control-center", "gnome-control-center: not found on PATH");
  EXPECT_EQ(answer("open_sound_settings"), "null");
  auto launches = launcher_.launches();
  EXPECT_EQ(commands(launches), (std::vector<std::string>{"gnome-control-center sound", "pavucontrol --tab=4"}));
  // The started program must not share the shell's output.
  EXPECT_FALSE(launches.back().share_output);
  // The marker set in SetUp must appear in the launch's environment, which shows the launch
  // receives the shell's own variables.
  EXPECT_NE(std::find(launches.back().env.begin(), launches.back().env.end(), "TAVLO_SETTINGS_MARKER=1"),
            launches.back().env.end());

  // A failure is matched by program name, so both gnome-control-center attempts for the microphone
  // pane fail before pavucontrol starts.
  EXPECT_EQ(answer("open_microphone_settings"), "null");
  launches = launcher_.launches();
  // Launches accumulate across commands, so the two attempts from the sound command are skipped.
  EXPECT_EQ(commands({launches.begin() + 2, launches.end()}),
            (std::vector<std::string>{"gnome-control-center microphone", "gnome-control-center sound", "pavucontrol --tab=4"}));
  // Once some program starts, nothing is logged about the ones that failed before it.
  EXPECT_TRUE(log().empty());
}

TEST_F(SettingsCommands, LogWhyNoProgramRanAndTellTheUserWhatToInstall) {
  launcher_.fail("gnome-control-center", "gnome-control-center: not found on PATH");
  launcher_.fail("pavucontrol", "pavucontrol: Permission denied");
  // With all three failing, every candidate is tried and the command is rejected.
  launcher_.fail("systemsettings", "systemsettings: not found on PATH");
  // The fixture's runtime has no language chosen, which reads as Spanish.
  const std::string spanish = R"(rejected: "No se pudieron abrir los ajustes de sonido: no se pudo iniciar pavucontrol )"
                              R"(ni los ajustes de sonido de GNOME o KDE. Instala pavucontrol y elige tu micrófono en su )"
                              R"(pestaña Dispositivos de entrada.")";
  // The rejection payload is a JSON string holding the localized message, and both commands give
  // the same text.
  EXPECT_EQ(answer("open_sound_settings"), spanish);
  EXPECT_EQ(answer("open_microphone_settings"), spanish);
  // Each log line joins the launch errors with "; " in the order they were tried. The microphone
  // line repeats the gnome-control-center error because that program was tried for two panes.
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "[kobu] couldn't open sound settings: gnome-control-center: not found on PATH; pavucontrol: "
                       "Permission denied; systemsettings: not found on PATH",
                       "[kobu] couldn't open microphone privacy settings: gnome-control-center: not found on PATH; "
                       "gnome-control-center: not found on PATH; pavucontrol: Permission denied; systemsettings: not "
                       "found on PATH"}));

  runtime::ScopedRuntime bare(services());  // no launcher installed
  // The language is stored after the nested runtime is built, and the message below switches to
  // English.
  hotkey::imp::store_language(core::settings::Language::English);
  EXPECT_EQ(answer("open_sound_settings"),
            R"(rejected: "Couldn't open the sound settings: none of pavucontrol, GNOME's or KDE's sound settings )"
            R"(could be started. Install pavucontrol and choose your microphone in its Input Devices tab.")");
  // With no launch attempted, the log gives a general reason instead of a list of program errors.
  EXPECT_EQ(log().back(), "[kobu] couldn't open sound settings: no program can be started here");
}

}  // namespace
}  // namespace tavlo::app::shell
