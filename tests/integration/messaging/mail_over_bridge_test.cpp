// E-mail end to end: the application built by its own builder, its commands and the overlay's
// event stream on the real bridge over loopback HTTP, the system's program runner, msmtp as the
// mail program and a loopback SMTP server (aiosmtpd) that keeps what it receives. A spoken
// e-mail command stages the card on the overlay's stream; the card's confirm must end in a
// message the server holds, with the values the user edited.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/bridge/event_hub_sink.h"
#include "app/dispatch/actions/mail_message.h"
#include "app/dispatch/voice_actions.h"
#include "app/runtime/runtime.h"
#include "app/shell/application.h"
#include "core/command/grammar.h"
#include "core/json/json.h"
#include "platform/fake/manual_clock.h"
#include "platform/fake/memory_key_store.h"
#include "platform/linux/program_runner.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/loopback_bridge.h"
#include "tests/support/manual_wall_clock.h"
#include "tests/support/tavlo_process.h"
#include "tests/support/temp_dir.h"

namespace tavlo::test {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

// The SMTP server as a child of the test; its port once it listens.
class SmtpSink {
 public:
  explicit SmtpSink(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_ / "mail");
    started_ = child_.start({"/usr/bin/python3", TAVLO_SMTP_SINK, (dir_ / "port").string(), (dir_ / "mail").string()},
                            {"PATH=/usr/bin:/bin"}, dir_ / "sink.out", dir_ / "sink.err");
    if (started_)
      eventually([&] { return !read_text_file(dir_ / "port").empty(); }, std::chrono::seconds(30));
  }
  int port() const {
    const std::string text = read_text_file(dir_ / "port");
    return text.empty() ? 0 : std::stoi(text);
  }
  std::string error() const { return read_text_file(dir_ / "sink.err"); }
  // The n-th message received (from 1), with CRLF read as LF; empty until it is there.
  std::string message(int n) const {
    std::string bytes = read_text_file(dir_ / "mail" / (std::to_string(n) + ".eml"));
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i)
      if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) out += bytes[i];
    return out;
  }
  std::size_t count() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir_ / "mail"))
      if (e.path().extension() == ".eml") ++n;
    return n;
  }
  void stop() { child_.terminate(std::chrono::seconds(10)); }

 private:
  fs::path dir_;
  ChildProcess child_;
  bool started_ = false;
};

class MailOverBridge : public ::testing::Test {
 protected:
  MailOverBridge() {
    ::setenv("HOME", home_.path().c_str(), 1);
    // msmtp is the mail program, found on PATH under the name every mail transfer agent uses.
    fs::create_directories(bin_);
    fs::create_symlink("/usr/bin/msmtp", bin_ / "sendmail");
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  ~MailOverBridge() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    // The bridge's handlers reach the runtime: its threads end before the runtime goes.
    bridge_.stop();
    runtime_->threads().request_stop();
    clock_->release_all();
  }

  void SetUp() override {
    ASSERT_GT(sink_.port(), 0) << sink_.error();
    write_msmtp_config(sink_.port());
    app::shell::ApplicationOptions o;
    o.settings = core::settings::Settings::defaults();
    o.language = core::settings::Language::English;
    o.start_model_threads = false;
    o.start_tick_thread = false;
    o.start_key_tap = false;
    o.check_models = false;
    app::shell::build_application(o, &bridge_.dispatcher);
  }

  void write_msmtp_config(int port) {
    const fs::path rc = home_.path() / ".msmtprc";
    std::ofstream(rc) << "defaults\nauth off\ntls off\n\naccount local\nhost 127.0.0.1\nport " << port
                      << "\nfrom tavlo-test@example.test\n\naccount default : local\n";
    ::chmod(rc.c_str(), 0600);
  }

  std::string call(const std::string& name, const Json& args = Json::object()) {
    return bridge_.invoke(name, args, "kobu_bar", 90);
  }


  // A spoken command as finalisation hands it to the voice actions.
  void speak(const std::string& transcript) {
    const auto match = core::command::match_command(transcript, false);
    ASSERT_TRUE(match) << transcript;
    auto actions = app::dispatch::voice_actions();
    ASSERT_TRUE(actions);
    actions->run_text_command(*events_, match->command, match->text, 1'700'000'000, 0);
  }

  std::uint64_t emails_sent() {
    const std::string reply = call("get_stats", Json{{"tzOffsetMinutes", 0}});
    auto parsed = core::json::parse(reply.substr(reply.find(' ') + 1));
    return parsed ? (*parsed)["lifetime_emails_sent"].get<std::uint64_t>() : 9999;
  }

  EventStreamReader overlay_events(const std::string& marker) {
    return {bridge_.server.port(), bridge_.server.token(), "kobu_bar", marker};
  }

  // The lines about e-mail.
  std::vector<std::string> log() {
    std::lock_guard lock(log_mu_);
    std::vector<std::string> out;
    for (const auto& line : log_)
      if (line.rfind("[kobu] email", 0) == 0) out.push_back(line);
    return out;
  }

  TempDir home_;
  fs::path bin_ = home_.path() / "bin";
  std::string old_path_;
  SmtpSink sink_{home_.path() / "smtp"};
  LoopbackBridge bridge_;
  std::shared_ptr<app::bridge::EventHubSink> events_ = std::make_shared<app::bridge::EventHubSink>(bridge_.events);
  std::mutex log_mu_;
  std::vector<std::string> log_;
  // The application's loops are stepped by nobody: they sleep until the test ends.
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::shared_ptr<ManualWallClock> wall_ = std::make_shared<ManualWallClock>(clock_, 1'700'000'000);
  app::runtime::ScopedRuntime runtime_{[this] {
    app::runtime::Services s;
    s.clock = clock_;
    s.sleeper = clock_;
    s.wall_clock = wall_;
    s.events = events_;
    s.key_store = std::make_shared<platform::fake::MemoryKeyStore>();
    s.programs = std::make_shared<platform::SystemProgramRunner>();
    s.log = [this](const std::string& line) {
      std::lock_guard lock(log_mu_);
      log_.push_back(line);
    };
    return s;
  }()};
};

TEST_F(MailOverBridge, ASpokenEmailIsStagedEditedAndDeliveredToTheServer) {
  ASSERT_EQ(call("add_contact", Json{{"name", "Ana Lopez"}, {"email", "ana@example.com"}, {"phone", nullptr}}),
            "ok null");
  auto events = overlay_events("email_confirm");
  ASSERT_TRUE(events.opened());
  speak("kobu email to ana lopez dinner at eight");
  const std::string stream = events.text();
  EXPECT_NE(stream.find(R"("event":"kobu://flowbar/email_confirm","payload":{"to_name":"Ana Lopez","to_email":"ana@example.com","subject":"","body":"Hi Ana Lopez,\n\ndinner at eight","body_cursor":30})"),
            std::string::npos)
      << stream;

  // The user sends it to someone else, with a subject and a longer body.
  const std::string subject = "Cena del lunes ☕";
  const std::string body = "Hi Bo,\n\ndinner at eight — at Café Roma.\n.\nBest,\nAna";
  EXPECT_EQ(call("confirm_pending_email", Json{{"toEmail", " bo@example.org "}, {"subject", subject}, {"body", body}}),
            "ok true");
  ASSERT_TRUE(eventually([&] { return sink_.count() == 1; }));
  const std::string received = sink_.message(1);
  EXPECT_EQ(received.rfind("RCPT bo@example.org\n", 0), 0u) << received;
  // The server holds our message whole; the mail program may only have added headers in front.
  const std::string ours = app::dispatch::compose_mail_message({"bo@example.org"}, subject, body);
  EXPECT_TRUE(received.ends_with(ours)) << received << "\n---\n" << ours;
  EXPECT_EQ(emails_sent(), 1u);
  // Delivered: nothing is pending any more.
  EXPECT_EQ(call("discard_pending_email"), "ok false");
}

TEST_F(MailOverBridge, ARefusedRecipientKeepsTheCard) {
  speak("kobu email see you soon");
  // Not an address: refused before anything runs.
  EXPECT_EQ(call("confirm_pending_email", Json{{"toEmail", "Bo"}, {"subject", "s"}, {"body", "b"}}), "ok false");
  // An address the server refuses: the mail program fails, and says why.
  EXPECT_EQ(call("confirm_pending_email", Json{{"toEmail", "bo@refused.test"}, {"subject", "s"}, {"body", "b"}}),
            "ok false");
  const auto lines = log();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[kobu] email delivery failed: Mail send failed: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("bo@refused.test"), std::string::npos) << lines[0];
  EXPECT_EQ(sink_.count(), 0u);
  EXPECT_EQ(emails_sent(), 0u);
  // Still the same card: a good address now goes through.
  EXPECT_EQ(call("confirm_pending_email", Json{{"toEmail", "bo@example.org"}, {"subject", "s"}, {"body", "b"}}),
            "ok true");
  EXPECT_TRUE(eventually([&] { return sink_.count() == 1; }));
}

TEST_F(MailOverBridge, AServerThatIsDownFailsTheSendAndTheCardComesBack) {
  speak("kobu email see you soon");
  auto events = overlay_events("Mail send failed");
  ASSERT_TRUE(events.opened());
  sink_.stop();
  EXPECT_EQ(call("confirm_pending_email", Json{{"toEmail", "bo@example.org"}, {"subject", "s"}, {"body", "b"}}),
            "ok false");
  const std::string stream = events.text();
  EXPECT_NE(stream.find(R"("payload":{"text":"Error: Mail send failed: )"), std::string::npos) << stream;
  EXPECT_NE(stream.find(R"("ok":false,"sticky":false})"), std::string::npos) << stream;
  EXPECT_EQ(emails_sent(), 0u);
  EXPECT_EQ(call("discard_pending_email"), "ok true");
}

TEST_F(MailOverBridge, WithoutAnyMailProgramTheUserIsToldWhatToInstall) {
  for (const char* fallback : app::dispatch::kSendmailFallbacks)
    if (fs::exists(fallback)) GTEST_SKIP() << fallback << " is installed on this machine";
  fs::remove(bin_ / "sendmail");
  speak("kobu email see you soon");
  auto events = overlay_events("no sendmail program");
  ASSERT_TRUE(events.opened());
  EXPECT_EQ(call("confirm_pending_email", Json{{"toEmail", "bo@example.org"}, {"subject", "s"}, {"body", "b"}}),
            "ok false");
  EXPECT_NE(events.text().find("\"text\":\"Error: Mail send failed: no sendmail program found (install msmtp-mta or "
                               "another mail transfer agent)\""),
            std::string::npos);
  EXPECT_EQ(call("discard_pending_email"), "ok true");
}

}  // namespace
}  // namespace tavlo::test
