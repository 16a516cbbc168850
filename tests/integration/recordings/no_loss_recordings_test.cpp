// Recordings that outlive the process recording them: the real `tavlo --headless` with a real
// gnome-keyring in a private D-Bus session (main() below), recording from the simulated
// microphone, ended by a termination signal or killed outright, then started again over the
// same folder. Every recording comes back listed, sealed, and as audio its export would give.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/wav_reader.h"
#include "core/crypto/base64.h"
#include "core/crypto/data_key.h"
#include "core/crypto/scoped_state.h"
#include "core/json/json.h"
#include "core/storage/atomic_write.h"
#include "core/storage/encrypted_file.h"
#include "core/storage/key_resolution.h"
#include "core/storage/labels.h"
#include "platform/linux/secret_service_key_store.h"
#include "tests/integration/reports/headless_app.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/private_keyring.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tavlo::core::json::Json;
using tavlo::test::HeadlessApp;

// One second of a 440 Hz tone at 16 kHz, delivered as fast as the recording takes it; then the
// microphone stays open and silent, so the recording keeps running until it is ended.
const std::vector<std::string> kMicrophone = {"TAVLO_AUDIO_INPUT=simulated:tone=440,rate=16000,speed=0,frames=16000"};
constexpr std::uint64_t kFrames = 16'000;
// What record() waits for: the writer's first seven 8 KiB blocks, most of the second. A stop
// may come before the rest of the tone is in.
constexpr std::uint64_t kFramesWaitedFor = 7u * 8192u / 4u;

bool starts_with(const fs::path& p, std::string_view prefix) {
  return tavlo::test::read_text_file(p).rfind(std::string(prefix), 0) == 0;
}

bool is_sealed(const fs::path& p) {
  const auto& magic = tavlo::core::storage::kRawFileMagic;
  return starts_with(p, std::string(magic.begin(), magic.end()));
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

class NoLossRecordings : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each case starts from an empty keyring: its first start makes the key.
    tavlo::platform::SecretServiceKeyStore keys;
    ASSERT_TRUE(keys.delete_secret(tavlo::core::storage::kKeyService, tavlo::core::storage::kKeyAccount));
  }

  std::unique_ptr<HeadlessApp> start() { return std::make_unique<HeadlessApp>(tmp_.path(), kMicrophone); }
  fs::path recordings() const { return tmp_.path() / "home" / "Library" / "Application Support" / "Tavlo" / "recordings"; }

  // Starts a recording and waits until its file holds most of the tone; the file's name.
  std::string record(HeadlessApp& app) {
    EXPECT_EQ(app.invoke("start_recording"), "ok true");
    const auto status = tavlo::core::json::parse(app.invoke("get_recording_status").substr(3));
    EXPECT_TRUE(status && (*status)["active"] == true);
    const std::string name = "recording-" + std::to_string((*status)["started_ts"].get<std::uint64_t>()) + ".wav";
    // The writer flushes 8 KiB at a time: seven of its blocks are most of the second.
    EXPECT_TRUE(tavlo::test::eventually([&] {
      std::error_code ec;
      return fs::file_size(recordings() / name, ec) >= kFramesWaitedFor * 4u && !ec;
    })) << app.stderr_text();
    return name;
  }

  // The one recording listed, as the hub gets it.
  Json only_recording(HeadlessApp& app) {
    const auto listed = tavlo::core::json::parse(app.invoke("get_recordings").substr(3));
    EXPECT_TRUE(listed && listed->size() == 1) << app.invoke("get_recordings");
    return listed && !listed->empty() ? (*listed)[0] : Json();
  }

  // The recording's bytes the way an export reads them: decrypted with the keyring's data key.
  std::optional<tavlo::core::crypto::Bytes> exported_bytes(const std::string& name) {
    tavlo::platform::SecretServiceKeyStore keys;
    const auto secret = keys.read_secret(tavlo::core::storage::kKeyService, tavlo::core::storage::kKeyAccount);
    if (!secret || !*secret) return std::nullopt;
    const auto raw = tavlo::core::crypto::base64_decode(**secret);
    if (!raw || raw->size() != tavlo::core::crypto::Key{}.size()) return std::nullopt;
    tavlo::core::crypto::ScopedCryptoState scope;
    tavlo::core::crypto::Key key{};
    std::copy(raw->begin(), raw->end(), key.begin());
    tavlo::core::crypto::set_data_key(key);
    auto read = tavlo::core::storage::read_and_maybe_migrate_bytes(
        recordings() / name, tavlo::core::storage::recording_label(name), /*must_be_encrypted=*/true);
    if (read.kind != tavlo::core::storage::MigratedRead::Kind::Decrypted) return std::nullopt;
    return std::move(read.bytes);
  }

  std::optional<tavlo::audio::WavData> exported_audio(const std::string& name) {
    const auto bytes = exported_bytes(name);
    if (!bytes) return std::nullopt;
    auto wav = tavlo::audio::parse_wav(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!wav) return std::nullopt;
    return std::move(*wav);
  }

  // A listed, sealed recording of about the tone's second that decrypts to the tone.
  void expect_recovered(HeadlessApp& app, const std::string& name, std::uint64_t at_least_frames) {
    const Json item = only_recording(app);
    EXPECT_EQ(item["file_name"], name);
    EXPECT_EQ(item["duration_secs"], 1);
    EXPECT_TRUE(is_sealed(recordings() / name)) << "the file still starts as a plain WAV";
    const auto audio = exported_audio(name);
    ASSERT_TRUE(audio) << "the sealed file does not read back as a WAV";
    EXPECT_EQ(audio->format.sample_rate, 16'000u);
    EXPECT_GE(audio->samples.size(), at_least_frames);
    EXPECT_LE(audio->samples.size(), kFrames);
    float peak = 0;
    for (float s : audio->samples) peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.1f) << "the tone is gone";
  }

  tavlo::test::TempDir tmp_;
};

TEST_F(NoLossRecordings, ATerminationSignalStopsAndSealsTheRunningRecording) {
  std::string name;
  {
    auto app = start();
    name = record(*app);
    EXPECT_EQ(app->stop(), 0) << app->stderr_text();
    EXPECT_NE(app->stderr_text().find("[kobu] stopped the running recording before quitting"), std::string::npos)
        << app->stderr_text();
  }
  auto again = start();
  expect_recovered(*again, name, kFramesWaitedFor);
  EXPECT_EQ(again->invoke("get_storage_issues"), "ok []");
  EXPECT_EQ(again->stop(), 0);
}

TEST_F(NoLossRecordings, AKilledRecordingIsRecoveredFromItsFileAtTheNextStart) {
  std::string name;
  {
    auto app = start();
    name = record(*app);
    // The index never heard of it, and its header still says it holds nothing.
    EXPECT_EQ(app->invoke("get_recordings"), "ok []");
    app->kill();
  }
  ASSERT_TRUE(starts_with(recordings() / name, "RIFF"));
  auto again = start();
  expect_recovered(*again, name, kFramesWaitedFor);
  EXPECT_NE(again->stderr_text().find("[kobu] recovered recording " + name), std::string::npos) << again->stderr_text();
  EXPECT_EQ(again->stop(), 0);
}

TEST_F(NoLossRecordings, StartUpSealsWhatAStopLeftPlainAndSweepsWhatNoItemNames) {
  std::string name;
  {
    auto app = start();
    name = record(*app);
    ASSERT_TRUE(tavlo::core::json::parse(app->invoke("stop_recording").substr(3)));
    EXPECT_EQ(app->stop(), 0);
  }
  ASSERT_TRUE(is_sealed(recordings() / name));
  const auto plain = exported_bytes(name);
  ASSERT_TRUE(plain && plain->size() > 68);
  const auto write = [&](const std::string& file, const std::uint8_t* data, std::size_t size) {
    std::ofstream(recordings() / file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  };
  // A removal killed after its index save leaves a sealed file nobody lists.
  const std::string sealed = tavlo::test::read_text_file(recordings() / name);
  write("recording-1000.wav", reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size());
  // A recording killed before any audio came: its header and nothing after it.
  write("recording-1001.wav", plain->data(), 68);
  // A seal killed before its rename leaves its temporary file, named after a process now gone.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  const std::string temporary = "." + name + ".tmp-" + std::to_string(gone) + "-3";
  ASSERT_EQ(tavlo::core::storage::temporary_owner(temporary), gone);
  write(temporary, reinterpret_cast<const std::uint8_t*>("half"), 4);
  // A stop killed between its index save and the sealing leaves the listed file plain.
  write(name, plain->data(), plain->size());
  // A user's own file in the folder is not the application's to touch.
  write("notes.txt", reinterpret_cast<const std::uint8_t*>("mine"), 4);
  // An earlier install left the folder readable by everyone.
  fs::permissions(recordings(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);

  auto again = start();
  EXPECT_EQ(fs::status(recordings()).permissions() & fs::perms::all, fs::perms::owner_all);
  expect_recovered(*again, name, kFramesWaitedFor);
  EXPECT_EQ(names_in(recordings()), (std::set<std::string>{name, "notes.txt"})) << again->stderr_text();
  EXPECT_EQ(again->stop(), 0);
}

}  // namespace

int main(int argc, char** argv) { return tavlo::test::keyring::run_tests_with_private_keyring(argc, argv); }
