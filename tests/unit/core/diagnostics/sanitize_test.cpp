/*
 * Tests sanitize_message and sanitize_frames. sanitize_message replaces keys, home-folder paths,
 * e-mail addresses and web URLs with placeholders, collapses whitespace, and cuts the result at
 * 200 bytes. sanitize_frames filters stack frame names by module and caps how many are kept.
 */
#include "core/diagnostics/sanitize.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include "core/text/unicode.h"

namespace tavlo::core::diagnostics {
namespace {

class SanitizeMessage : public ::testing::Test {
 protected:
  // HOME is pointed at a fixed folder so the home-folder rule gives the same answers on every
  // machine. TearDown puts the old value back, or unsets HOME if there was none.
  void SetUp() override {
    if (const char* h = getenv("HOME")) saved_home_ = h;
    setenv("HOME", "/srv/people/carla", 1);
  }
  void TearDown() override {
    if (saved_home_)
      setenv("HOME", saved_home_->c_str(), 1);
    else
      unsetenv("HOME");
  }
  std::optional<std::string> saved_home_;
};

TEST_F(SanitizeMessage, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A match replaces the whole whitespace-separated word, as the OPENAI_API_KEY and comma cases
  // show. An sk- key needs at least 8 key characters after the prefix, and a bearer keyword hides
  // the word after it. Home paths match only on a whole folder name, so carlos is not carla.
  const Case cases[] = {
      {"Authorization: Bearer abc.def", "Authorization: Bearer <key>"},
      {"(bearer) token rest", "(bearer) <key> rest"},
      {"BEARER: token rest", "BEARER: <key> rest"},
      {"bearers token", "bearers token"},
      {"bearer bearer x y", "bearer <key> <key> y"},  // decided on the word, also when replaced
      {"key sk-1234567 end", "key sk-1234567 end"},   // 7 key characters
      {"key sk-12345678 end", "key <key> end"},
      {"OPENAI_API_KEY=sk-ab_cd-ef", "<key>"},      // inside the word
      {"sk-abc,sk-abcdefgh", "<key>"},               // a later occurrence qualifies
      {"sk-abc.defghijk", "sk-abc.defghijk"},
      {"google AIzaSyA12345 x", "google <key> x"},
      {"google AIzaSyA1234 x", "google AIzaSyA1234 x"},
      {"open /Users/ana/Documents/tax.pdf now", "open <path> now"},
      {"/home/bob/.config", "<path>"},
      {"/users/ana/x", "/users/ana/x"},
      {"/srv/people/carla/notes.txt", "<path>"},      // the real home folder
      {"/srv/people/carlos/notes.txt", "/srv/people/carlos/notes.txt"},
      {"mail ana@example.com please", "mail <email> please"},
      {"user@host", "user@host"},
      {"https://user@example.com/x", "<email>"},      // the e-mail rule comes first
      {"see https://example.com/a?b=c", "see <url>"},
      {"http://localhost:8080", "<url>"},
      {"ftp://example.com", "ftp://example.com"},
      {"", ""},
      {" \t\n\u00a0 ", ""},
      {"  many   spaces\there\n", "many spaces here"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_message(c.in), c.out) << c.in;
}

TEST_F(SanitizeMessage, RootHomeCountsForRoot) {
  // This test runs only as root. The second check shows the home folder still comes from the user
  // database when HOME is unset.
  if (geteuid() != 0) GTEST_SKIP() << "not running as root";
  EXPECT_EQ(sanitize_message("read /root/.ssh/id_ed25519 failed"), "read <path> failed");
  unsetenv("HOME");  // the user database still knows it
  EXPECT_EQ(sanitize_message("/root/x"), "<path>");
}

TEST_F(SanitizeMessage, CutAt200Bytes) {
  std::string words;
  // 100 words of 5 bytes give 500 bytes, which are cut to the first 200.
  for (int i = 0; i < 100; ++i) words += "abcd ";
  const std::string out = sanitize_message(words);
  EXPECT_EQ(out.size(), 200u);
  EXPECT_EQ(out.substr(0, 10), "abcd abcd ");

  // Two-byte characters: the cut never splits one.
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "aé ";  // 4 bytes per word with its space
  const std::string cut = sanitize_message("x" + accents);
  EXPECT_LE(cut.size(), 200u);
  // One byte of slack is allowed because the cut may step back to a character start. Valid UTF-8
  // is the real check.
  EXPECT_GE(cut.size(), 199u);
  EXPECT_TRUE(text::is_valid_utf8(cut));

  // Words after the cut are not looked at, and a short message is untouched.
  EXPECT_EQ(sanitize_message(std::string(300, 'z')), std::string(200, 'z'));
}

TEST(SanitizeFrames, OwnModulesOnlyAtMostTwelve) {
  const std::vector<std::string> frames = {
      "tavlo::app::dictation::run_pass",  "std::thread::_State_impl::_M_run",
      "tavlo::audio::capture::callback",  "tavlo::core::json::parse",
      "tavlo::asr::WhisperEngine::decode", "tavlo::coreutils::x",
      "whisper_full",                     "tavlo::platform::x11::tap",
  };
  // Of these eight frames, only those under tavlo::app, tavlo::core and tavlo::asr survive, in
  // their original order. The tavlo::coreutils frame shows the module must match as a whole
  // segment.
  EXPECT_EQ(sanitize_frames(frames),
            (std::vector<std::string>{"tavlo::app::dictation::run_pass", "tavlo::core::json::parse",
                                      "tavlo::asr::WhisperEngine::decode"}));

  std::vector<std::string> many;
  for (int i = 0; i < 30; ++i) many.push_back("tavlo::core::f" + std::to_string(i));
  const auto kept = sanitize_frames(many);
  // The first twelve frames are kept, not the last twelve.
  ASSERT_EQ(kept.size(), 12u);
  EXPECT_EQ(kept.front(), "tavlo::core::f0");
  EXPECT_EQ(kept.back(), "tavlo::core::f11");
}

}  // namespace
}  // namespace tavlo::core::diagnostics
