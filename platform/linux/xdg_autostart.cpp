#include "platform/linux/xdg_autostart.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/storage/atomic_write.h"
#include "platform/linux/process.h"

namespace tavlo::platform {
namespace {

namespace fs = std::filesystem;

// Characters that make an Exec argument need quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

std::string home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::string buf(16384, '\0');
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return {};
}

// The general escapes of a desktop entry's string value, applied over the Exec quoting.
std::string escape_string(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Undoes escape_string. An escape it does not know stays as written, backslash and all, for
// the Exec quoting to read (other writers put a lone backslash before a quote).
std::string unescape_string(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    switch (s[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += '\\'; out += s[i];
    }
  }
  return out;
}

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// The keys of the [Desktop Entry] group that decide whether the entry runs; a localised key
// ("Name[es]") is of no interest here.
struct EntryKeys {
  bool has_group = false;
  std::optional<std::string> exec;
  std::optional<std::string> hidden;
  std::optional<std::string> gnome_enabled;
};

EntryKeys read_entry(std::string_view text) {
  EntryKeys keys;
  bool in_group = false;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const std::string_view line = trim(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[Desktop Entry]";
      keys.has_group = keys.has_group || in_group;
      continue;
    }
    if (!in_group) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq));
    const std::string value = unescape_string(trim(line.substr(eq + 1)));
    // The first occurrence counts, as in the desktops' own readers.
    if (key == "Exec" && !keys.exec) keys.exec = value;
    else if (key == "Hidden" && !keys.hidden) keys.hidden = value;
    else if (key == "X-GNOME-Autostart-enabled" && !keys.gnome_enabled) keys.gnome_enabled = value;
  }
  return keys;
}

bool same_program(const std::string& a, const fs::path& b) {
  if (a == b.string()) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

std::string desktop_exec_value(const std::string& program) {
  std::string arg;
  const bool quoted = program.empty() || program.find_first_of(kReserved) != std::string::npos;
  if (quoted) arg += '"';
  for (char c : program) {
    if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) arg += '\\';
    if (c == '%') arg += '%';  // a lone % would start a field code
    arg += c;
  }
  if (quoted) arg += '"';
  return escape_string(arg);
}

std::optional<std::string> desktop_exec_program(const std::string& value) {
  const std::string exec = unescape_string(value);
  std::size_t i = exec.find_first_not_of(' ');
  if (i == std::string::npos) return std::nullopt;
  std::string program;
  if (exec[i] == '"') {
    for (++i;; ++i) {
      if (i >= exec.size()) return std::nullopt;  // no closing quote
      char c = exec[i];
      if (c == '"') break;
      if (c == '\\') {
        if (++i >= exec.size()) return std::nullopt;
        c = exec[i];
      } else if (c == '%') {
        if (i + 1 >= exec.size() || exec[i + 1] != '%') return std::nullopt;  // a field code
        ++i;
      }
      program += c;
    }
  } else {
    for (; i < exec.size() && exec[i] != ' '; ++i) {
      const char c = exec[i];
      if (c == '%') {
        if (i + 1 >= exec.size() || exec[i + 1] != '%') return std::nullopt;
        ++i;
      }
      program += c;
    }
  }
  return program;
}

XdgAutostart::XdgAutostart() : XdgAutostart(Options{}) {}

XdgAutostart::XdgAutostart(Options options) : options_(std::move(options)) {}

core::Result<fs::path> XdgAutostart::entry_path() const {
  fs::path config;
  // The base-directory rules: a relative value is invalid and is ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute()) {
    config = xdg;
  } else {
    const std::string home = home_folder();
    if (home.empty()) return core::Err("neither XDG_CONFIG_HOME nor a home folder is known");
    config = fs::path(home) / ".config";
  }
  return config / "autostart" / (options_.identifier + ".desktop");
}

core::Result<fs::path> XdgAutostart::executable() const {
  if (options_.executable) return *options_.executable;
  return current_executable();
}

core::Result<bool, std::string> XdgAutostart::is_enabled() {
  auto path = entry_path();
  if (!path) return core::Err(path.error());
  std::error_code ec;
  const auto status = fs::status(*path, ec);
  if (status.type() == fs::file_type::not_found) return false;
  if (ec) return core::Err(path->string() + ": " + ec.message());
  if (!fs::is_regular_file(status)) return core::Err(path->string() + ": not a file");
  std::ifstream in(*path, std::ios::binary);
  if (!in) return core::Err(path->string() + ": " + std::strerror(errno));
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

  const EntryKeys keys = read_entry(text);
  if (!keys.has_group || !keys.exec) return false;
  if (keys.hidden && trim(*keys.hidden) == "true") return false;
  if (keys.gnome_enabled && trim(*keys.gnome_enabled) == "false") return false;
  const auto program = desktop_exec_program(*keys.exec);
  if (!program) return false;
  auto exe = executable();
  if (!exe) return core::Err(exe.error());
  return same_program(*program, *exe);
}

core::Status XdgAutostart::set_enabled(bool enabled) {
  auto path = entry_path();
  if (!path) return core::Err(path.error());
  if (!enabled) {
    std::error_code ec;
    fs::remove(*path, ec);
    if (ec) return core::Err("cannot remove " + path->string() + ": " + ec.message());
    return {};
  }
  auto exe = executable();
  if (!exe) return core::Err(exe.error());
  const std::string text = "[Desktop Entry]\nType=Application\nName=Tavlo\nExec=" +
                           desktop_exec_value(exe->string()) + "\nTerminal=false\n";
  auto written = core::storage::write_atomic(*path, core::crypto::Bytes(text.begin(), text.end()));
  if (!written) return core::Err("cannot write " + path->string() + ": " + written.error().text());
  return {};
}

}  // namespace tavlo::platform
