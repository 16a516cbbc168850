// The PulseAudio backend against a real, private pulseaudio daemon: a null sink whose monitor is
// the default source, fed by paplay with speech that espeak-ng synthesises for the test.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/capture.h"
#include "audio/pulse_input.h"
#include "audio/wav_reader.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

// Declared so that posix_spawnp in run() hands children the test's current environment, including
// the PULSE_SERVER and folder variables that SetUp sets, and not a copy taken earlier.
extern char** environ;

namespace tavlo::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Guards against a hang only; nothing here measures time.
constexpr auto kPatience = 30s;

// What run() reports: status is the child's exit code, or -1 when the pipe could not be made, the
// spawn failed or the child ended by a signal; output is the child's stdout, or the reason the
// spawn failed.
struct RunResult {
  int status = -1;
  std::string output;
};

// Runs a program by argv (never through a shell) and waits for it, collecting its stdout.
RunResult run(const std::vector<std::string>& args) {
  // Points into args, so args must outlive the spawn; the const_cast only satisfies posix_spawnp's
  // char* const[] parameter.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // O_CLOEXEC keeps both pipe ends out of the child except as the dup2'd stdout, which dup2 leaves
  // without the close-on-exec flag.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  // Searches PATH for argv[0]; stderr is inherited from the test process, so only stdout ends up
  // in output.
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  RunResult r;
  // posix_spawnp returns the error number itself rather than setting errno, so strerror(rc) names
  // the cause; status stays -1 and callers asserting status 0 print this message.
  if (rc != 0) {
    ::close(out[0]);
    r.output = std::string("cannot run ") + args[0] + ": " + std::strerror(rc);
    return r;
  }
  char buf[4096];
  // Reads until end of file, which only arrives once every writer has closed; the parent's write
  // end was closed just above for that reason, or this loop would block forever.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.output.append(buf, n);
  ::close(out[0]);
  int status = 0;
  // Retries only when a signal interrupts the wait, so the child is always reaped before
  // returning.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Readiness probe: true once something accepts connections on the unix socket. addr is
// zero-initialised, so copying at most sizeof(sun_path) - 1 bytes always leaves a terminating
// null.
bool can_connect(const fs::path& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A pulseaudio daemon of the test's own: its runtime, state and home folders and its socket
// live in a temporary folder, and it goes away with the fixture, or with the test process if
// that dies first.
class PulseDaemonTest : public ::testing::Test {
 protected:
  // Every variable is set before the fork, so the daemon, the pactl and paplay children and the
  // in-process PulseInputHost all resolve the same private folders and socket.
  void SetUp() override {
    // Must be set first: both PULSE_SERVER and the daemon's socket= argument are built from it.
    socket_ = dir_ / "native";
    fs::create_directories(dir_ / "runtime");
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", (dir_ / "runtime").c_str(), 1);
    ::setenv("PULSE_STATE_PATH", (dir_ / "state").c_str(), 1);
    ::setenv("PULSE_SERVER", ("unix:" + socket_.string()).c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");

    // -n skips the default start-up script, so the only devices are the null sink named tavlo_null
    // and its monitor; anonymous auth lets clients connect without a cookie, and exit-idle-time=-1
    // keeps the daemon up while no client is connected.
    const std::vector<std::string> args = {
        "pulseaudio", "--daemonize=no", "--system=false", "--exit-idle-time=-1", "-n",
        "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
        "--load=module-null-sink sink_name=tavlo_null",
        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string()};
    const fs::path log = dir_ / "pulseaudio.log";
    // Taken before fork so the child can tell whether its parent already died before
    // PR_SET_PDEATHSIG took effect.
    const pid_t parent = ::getpid();
    daemon_ = ::fork();
    // A failed ASSERT returns from SetUp; TearDown still runs and does nothing because daemon_
    // stays -1.
    ASSERT_GE(daemon_, 0);
    if (daemon_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // If the parent died between fork and prctl, no death signal will ever arrive, so the child
      // gives up instead of outliving the test.
      if (::getppid() != parent) ::_exit(127);
      // Both output streams go to the log that daemon_log() shows on failure; if the file cannot
      // be opened, output stays on the inherited streams.
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
      }
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    // Polls every 20 ms for up to kPatience until the socket accepts a connection.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!can_connect(socket_)) {
      int status = 0;
      // If the daemon already exited it is reaped here, and daemon_ is cleared so TearDown does
      // not signal a pid that may since have been reused.
      if (::waitpid(daemon_, &status, WNOHANG) == daemon_) {
        daemon_ = -1;
        FAIL() << "pulseaudio ended at start-up:\n" << daemon_log();
      }
      // On timeout daemon_ is left set, so TearDown still terminates the daemon.
      if (std::chrono::steady_clock::now() > deadline) FAIL() << "pulseaudio never listened:\n" << daemon_log();
      std::this_thread::sleep_for(20ms);
    }
  }

  // SIGTERM first, then up to 10 s of polling, then SIGKILL and a blocking wait, so the daemon is
  // always reaped before the next test starts its own.
  void TearDown() override {
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      int status = 0;
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      // waitpid returns 0 while the daemon still runs; its pid, or -1 on error, ends the loop.
      while (::waitpid(daemon_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(daemon_, SIGKILL);
          ::waitpid(daemon_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(10ms);
      }
      daemon_ = -1;
    }
  }

  // Empty when the log file was never created.
  std::string daemon_log() const {
    std::ifstream in(dir_ / "pulseaudio.log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // pactl against the private daemon; returns its output, failing the test on an error.
  std::string pactl(std::vector<std::string> args) {
    // Prepending "pactl" makes args[1] the subcommand named in the failure message.
    args.insert(args.begin(), "pactl");
    auto r = run(args);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function returning a value;
    // the test goes on with whatever output came back.
    EXPECT_EQ(r.status, 0) << args[1] << ": " << r.output;
    return r.output;
  }

  tavlo::test::TempDir dir_;
  fs::path socket_;
  // -1 whenever no live, unreaped daemon child exists.
  pid_t daemon_ = -1;
};

TEST_F(PulseDaemonTest, CapturesSpeechPlayedIntoTheNullSink) {
  const fs::path speech = dir_ / "speech.wav";
  // espeak-ng writes the synthesised speech to speech.wav; a non-zero status stops the test with
  // the tool's output.
  auto synth = run({"espeak-ng", "-w", speech.string(), "Testing the microphone of Tavlo, one two three."});
  ASSERT_EQ(synth.status, 0) << synth.output;
  auto wav = read_wav_file(speech);
  ASSERT_TRUE(wav) << wav.error();
  // Duration in seconds: for example, 66,150 interleaved samples in 1 channel at 22,050 Hz give
  // 3.0 s.
  const double speech_secs =
      static_cast<double>(wav->samples.size()) / wav->format.channels / wav->format.sample_rate;

  auto host = std::make_shared<PulseInputHost>();
  auto device = preferred_input_device(*host);
  ASSERT_NE(device, nullptr);
  // With -n the null sink is the only sink, so its monitor is the default source.
  EXPECT_EQ(device->name(), "tavlo_null.monitor");
  auto config = device->default_input_config();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->sample_format, SampleFormat::F32);
  EXPECT_GT(config->sample_rate, 0u);
  EXPECT_FALSE(is_bluetooth_mic_active(*host));

  // Guards the two counters written in the bar callback; the lock taken at the end pairs with it
  // so the final reads see every update.
  std::mutex mu;
  float loudest_bar = 0;
  int bar_updates = 0;
  auto handle = start(
      [&](const Bars& bars) {
        std::lock_guard lock(mu);
        ++bar_updates;
        loudest_bar = std::max(loudest_bar, bars.back());
      },
      host);
  ASSERT_TRUE(handle) << handle.error();
  // The capture is expected to run at the device's default rate, which the length check below
  // relies on.
  EXPECT_EQ(handle->sample_rate(), config->sample_rate);

  // paplay blocks until the sink has played the whole file.
  auto play = run({"paplay", "--device=tavlo_null", speech.string()});
  ASSERT_EQ(play.status, 0) << play.output;
  // paplay returns once the sink has played everything; wait until the capture has at least
  // as much audio as the speech lasted.
  const auto want = static_cast<std::size_t>(speech_secs * handle->sample_rate());
  // For example, 3.0 s at 48,000 Hz wants 144,000 samples. The result of eventually() is not
  // checked here; the ASSERT_GE after stop catches a shortfall.
  test::eventually([&] { return handle->snapshot().samples.size() >= want; }, kPatience);
  // stop() is called on an rvalue, so handle must not be used after this line.
  auto result = std::move(*handle).stop();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->sample_rate, config->sample_rate);
  ASSERT_GE(result->samples.size(), want);

  // Accumulated in double so that adding many small squares does not lose precision.
  double sum_squares = 0;
  float peak = 0;
  for (float s : result->samples) {
    sum_squares += static_cast<double>(s) * s;
    peak = std::max(peak, std::fabs(s));
  }
  const double rms = std::sqrt(sum_squares / result->samples.size());
  // Silence would give a peak and RMS of zero; each failure message also prints the other measure,
  // to help diagnose it.
  EXPECT_GT(peak, 0.05f) << "rms " << rms;
  EXPECT_GT(rms, 0.002) << "peak " << peak;
  std::lock_guard lock(mu);
  EXPECT_GT(bar_updates, 0);
  EXPECT_GT(loudest_bar, 0.0f);
}

TEST_F(PulseDaemonTest, RecognisesABluetoothMicrophoneByBusOrName) {
  auto host = std::make_shared<PulseInputHost>();
  struct Case {
    const char* source;
    std::string module_args;
    bool bluetooth;
  };
  // The null sink's monitor is the master of sources that carry the properties under test.
  const Case cases[] = {
      {"bluez_input.00_11_22_33_44_55.0", "", true},
      {"headset_mic", "source_properties=device.bus=bluetooth", true},
      {"usb_mic", "source_properties=device.bus=usb", false},
  };
  // Each case adds a remap source over the null monitor and makes it the default; earlier sources
  // stay loaded, but only the default is judged.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"load-module", "module-remap-source",
                                     "master=tavlo_null.monitor",
                                     std::string("source_name=") + c.source};
    // The first case passes no properties, so only its bluez_input name can make it count as
    // bluetooth.
    if (!c.module_args.empty()) args.push_back(c.module_args);
    pactl(args);
    pactl({"set-default-source", c.source});
    // Streaming the source name labels which case failed.
    EXPECT_EQ(is_bluetooth_mic_active(*host), c.bluetooth) << c.source;
  }
}

TEST_F(PulseDaemonTest, ADeviceThatGoesAwayIsReportedAsAStreamError) {
  // load-module prints the new module's index followed by a line break; it is used below to unload
  // the module.
  const std::string index =
      pactl({"load-module", "module-null-source", "source_name=unplugged_mic"});
  pactl({"set-default-source", "unplugged_mic"});
  auto host = std::make_shared<PulseInputHost>();
  auto device = preferred_input_device(*host);
  ASSERT_NE(device, nullptr);
  auto config = device->default_input_config();
  ASSERT_TRUE(config) << config.error();

  std::mutex mu;
  std::condition_variable cv;
  std::size_t received = 0;
  std::vector<std::string> errors;
  // The first callback counts delivered samples and the second collects error messages; both wake
  // the waits below.
  auto stream = device->build_input_stream(
      *config,
      [&](const float*, std::size_t n) {
        std::lock_guard lock(mu);
        received += n;
        cv.notify_all();
      },
      [&](const std::string& message) {
        std::lock_guard lock(mu);
        errors.push_back(message);
        cv.notify_all();
      });
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->start());
  {
    std::unique_lock lock(mu);
    // Waits for the first data, so that the unload below cuts off a running stream rather than one
    // that never started.
    ASSERT_TRUE(cv.wait_for(lock, kPatience, [&] { return received > 0; }));
  }
  // Trims the line break from pactl's output, for example "23\n" becomes "23".
  pactl({"unload-module", index.substr(0, index.find_first_of("\r\n"))});
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, kPatience, [&] { return !errors.empty(); }));
  // The loss must be reported exactly once, with a non-empty message.
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_FALSE(errors[0].empty());
  // Unlocked before the reset, so that a callback taking mu while the stream closes cannot block
  // against this thread.
  lock.unlock();
  stream->reset();  // closing after the loss is clean
}

TEST_F(PulseDaemonTest, TellsWhetherThereIsADefaultInputWithoutAWord) {
  auto host = std::make_shared<PulseInputHost>();
  ::testing::internal::CaptureStderr();
  const bool with_server = host->has_default_input();
  ::setenv("PULSE_SERVER", ("unix:" + (dir_ / "nothing-here").string()).c_str(), 1);
  const bool without_server = host->has_default_input();
  // Neither query may write anything to stderr, whether the server is there or not.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(with_server);
  EXPECT_FALSE(without_server);
}

// The server is pointed at a missing socket before the host exists.
TEST_F(PulseDaemonTest, NoServerMeansNoDevice) {
  ::setenv("PULSE_SERVER", ("unix:" + (dir_ / "nothing-here").string()).c_str(), 1);
  auto host = std::make_shared<PulseInputHost>();
  ::testing::internal::CaptureStderr();
  auto handle = start(nullptr, host);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(handle);
  // With no server, start fails because no default input is found, and the unreachable server is
  // logged once with the [tavlo-audio] prefix.
  EXPECT_EQ(handle.error(), "no default input device");
  EXPECT_NE(log.find("[tavlo-audio] cannot reach the PulseAudio server: "), std::string::npos)
      << log;
  EXPECT_FALSE(is_bluetooth_mic_active(*host));
}

}  // namespace
}  // namespace tavlo::audio
