/*
 * Strips crash-report content. sanitize_frames keeps only frames whose symbol starts with one of
 * kOwnModules. sanitize_message rewrites a message word by word, testing each word in a fixed
 * order: key, then home path, then e-mail, then link. A word that matches several tests gets the
 * earliest placeholder. Home prefixes are read again from HOME and the user database on every
 * call.
 */
#include "core/diagnostics/sanitize.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>

#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace tavlo::core::diagnostics {

namespace {

constexpr std::array<std::string_view, 3> kOwnModules{"tavlo::core::", "tavlo::app::", "tavlo::asr::"};

// The OpenAI secret-key and Google API-key prefixes.
constexpr std::array<std::string_view, 2> kKeyPrefixes{"sk-", "AIza"};
// A prefix counts as a key only when at least this many key characters follow it directly.
constexpr std::size_t kMinKeyTail = 8;

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_key_char(char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }

// Checks every occurrence of each prefix anywhere in the word, and the count stops at 8. In
// "x=sk-abc12345" the run after "sk-" reaches 8, so the word is a key. In "sk-abc" the run is 3,
// and the search goes on after that prefix.
bool holds_api_key(std::string_view word) {
  for (std::string_view prefix : kKeyPrefixes) {
    std::size_t from = 0;
    while (true) {
      const std::size_t at = word.find(prefix, from);
      if (at == std::string_view::npos) break;
      std::size_t i = at + prefix.size();
      std::size_t run = 0;
      while (i < word.size() && is_key_char(word[i]) && run < kMinKeyTail) {
        ++i;
        ++run;
      }
      if (run >= kMinKeyTail) return true;
      from = at + prefix.size();
    }
  }
  return false;
}

// Home folders as seen in messages: the two conventional roots, plus this user's real home
// (from HOME and from the user database), which may lie elsewhere (for root, "/root").
std::vector<std::string> home_prefixes() {
  std::vector<std::string> prefixes{"/Users/", "/home/"};
  auto add = [&prefixes](std::string_view home) {
    while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
    if (home.size() <= 1 || home.front() != '/') return;  // "/" or relative: would match everything
    std::string p(home);
    p += '/';
    // Trailing slashes are trimmed first, so a HOME of "/srv/u/" becomes "/srv/u/" once more and
    // is added only once, even if the user database gives the same folder.
    if (std::find(prefixes.begin(), prefixes.end(), p) == prefixes.end()) prefixes.push_back(std::move(p));
  };
  if (const char* home = std::getenv("HOME")) add(home);
  struct passwd pw;
  struct passwd* found = nullptr;
  std::array<char, 4096> buf;
  // getpwuid_r stores the entry's strings in buf. A failure, a missing entry or a null home folder
  // leaves the list as it is.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    add(found->pw_dir);
  return prefixes;
}

bool is_home_path(std::string_view word, const std::vector<std::string>& homes) {
  for (const auto& h : homes) {
    if (word.starts_with(h)) return true;
    // The home folder itself names the user too.
    if (h != "/Users/" && h != "/home/" && word == std::string_view(h).substr(0, h.size() - 1)) return true;
  }
  return false;
}

bool is_bearer(std::string_view word) {
  // Trims non-alphanumeric characters at both ends, so "Bearer:" and "(bearer)" both count.
  std::size_t b = 0, e = word.size();
  while (b < e && !is_ascii_alnum(word[b])) ++b;
  while (e > b && !is_ascii_alnum(word[e - 1])) --e;
  return text::eq_ignore_ascii_case(word.substr(b, e - b), "bearer");
}

// Cuts to at most `limit` bytes without splitting a character.
void cut_to(std::string& s, std::size_t limit) {
  if (s.size() <= limit) return;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
}

}  // namespace

std::vector<std::string> sanitize_frames(const std::vector<std::string>& frames) {
  std::vector<std::string> kept;
  for (const auto& f : frames) {
    // The cap counts kept frames, not scanned ones, so dropped frames do not use it up.
    if (kept.size() == kMaxOwnFrames) break;
    for (std::string_view prefix : kOwnModules) {
      if (std::string_view(f).starts_with(prefix)) {
        kept.push_back(f);
        break;
      }
    }
  }
  return kept;
}

std::string sanitize_message(std::string_view message) {
  const auto homes = home_prefixes();
  std::string out;
  out.reserve(std::min(message.size(), kMaxMessageBytes));
  bool redact_next = false;
  for (std::string_view w : text::split_whitespace(message)) {
    std::string_view r = w;
    // redact_next was set by the previous word, so the word after "bearer" becomes "<key>"
    // whatever it holds.
    if (redact_next || holds_api_key(w)) {
      r = "<key>";
    } else if (is_home_path(w, homes)) {
      r = "<path>";
    } else if (w.find('@') != std::string_view::npos && w.find('.') != std::string_view::npos) {
      r = "<email>";
    } else if (w.starts_with("http://") || w.starts_with("https://")) {
      r = "<url>";
    }
    // Set from the original word, so a "bearer" that was itself replaced still causes the next
    // word to be redacted.
    redact_next = is_bearer(w);
    if (!out.empty()) out += ' ';
    out.append(r);
    // Stops once the output reaches 200 bytes. The last word or placeholder may be cut short, but
    // never in the middle of a character.
    if (out.size() >= kMaxMessageBytes) {
      cut_to(out, kMaxMessageBytes);
      return out;
    }
  }
  return out;
}

}  // namespace tavlo::core::diagnostics
