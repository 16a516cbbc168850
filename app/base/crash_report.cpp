/*
 * Builds and stores crash reports. capture() gathers the install id, clock, OS, architecture,
 * memory, stage and breadcrumbs into a CrashReport. write_panic_report() adds the sanitised
 * frames, fingerprint, message and location, then passes the report to write_pending().
 * write_pending() serialises it with to_json() as one file in pending_dir(), stopping at
 * kMaxPending entries. Under TAVLO_TEST_HOOKS, capture() replaces the machine facts and timestamp
 * with fixed ones guarded by a mutex.
 */
#include "app/base/crash_report.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "app/base/time.h"
#include "core/diagnostics/fingerprint.h"
#include "core/diagnostics/sanitize.h"
#include "core/diagnostics/stage.h"
#include "core/json/nullable.h"
#include "core/storage/atomic_write.h"
#include "core/storage/data_dir.h"
#include "core/storage/private_dir.h"
#include "core/text/unicode.h"

namespace tavlo::app::base::crash_report {

namespace fs = std::filesystem;
using core::json::Json;
using core::json::or_null;

namespace {

// Appends the low `bytes` bytes of `v`, least significant first, and drops the higher bytes; for
// example v=0x0102 with bytes=2 appends 02 then 01.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

#ifdef TAVLO_TEST_HOOKS
std::mutex& fixed_mu() {
  static std::mutex mu;
  return mu;
}
std::optional<FixedFacts>& fixed_facts() {
  static std::optional<FixedFacts> facts;
  return facts;
}
#endif

// The result of write_atomic is discarded, so callers never learn of a failed write: install_id
// still returns its id and write_pending returns normally.
void store_atomically(const fs::path& target, const std::string& text) {
  (void)core::storage::write_atomic(target, core::crypto::Bytes(text.begin(), text.end()));
}

}  // namespace

// Optional fields are written as JSON null rather than left out, so every report carries the same
// keys whether or not a fact was known.
Json CrashReport::to_json() const {
  Json j = Json::object();
  j["install_id"] = install_id;
  j["timestamp"] = timestamp;
  j["app_version"] = app_version;
  j["os_version"] = or_null(os_version);
  j["mac_arch"] = mac_arch;
  j["ram_gb"] = or_null(ram_gb);
  j["feature"] = feature;
  j["stage"] = stage;
  j["language"] = language ? core::json::to_json(*language) : Json(nullptr);
  j["model"] = or_null(model);
  j["kind"] = core::json::to_json(kind);
  j["panic_location"] = or_null(panic_location);
  j["fingerprint"] = fingerprint;
  j["backtrace_frames"] = backtrace_frames;
  j["sanitized_message"] = or_null(sanitized_message);
  j["worker_exit_code"] = or_null(worker_exit_code);
  j["worker_signal"] = or_null(worker_signal);
  j["breadcrumbs"] = breadcrumbs;
  return j;
}

fs::path diagnostics_dir() { return core::storage::data_dir() / "diagnostics"; }
fs::path pending_dir() { return diagnostics_dir() / "pending"; }

std::string install_id() {
  const fs::path file = diagnostics_dir() / "install_id";
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string content = ss.str();
      const auto trimmed = core::text::trim(content);
      // A file holding only whitespace is treated like a missing one and falls through to making a
      // new id.
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  // Seconds, nanoseconds, process id and a stack address: distinct enough between
  // installations, and no randomness source is needed on a path that may run in a panic.
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  // Only the sub-second remainder is kept, always below 1e9, so it fits in the 4 bytes given to it
  // below.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  int marker = 0;
  std::vector<std::uint8_t> seed;
  put_le(seed, static_cast<std::uint64_t>(secs.count()), 8);
  put_le(seed, static_cast<std::uint64_t>(nanos), 4);
  put_le(seed, static_cast<std::uint64_t>(::getpid()), 4);
  // The address of a local varies with the stack's placement, adding a further input that differs
  // between runs.
  put_le(seed, reinterpret_cast<std::uintptr_t>(&marker), 8);
  // Sixteen hex digits plus the terminator; %016llx zero-pads, so the id is always exactly 16
  // characters.
  char id[17];
  std::snprintf(id, sizeof id, "%016llx",
                static_cast<unsigned long long>(core::diagnostics::siphash13(0, 0, seed.data(), seed.size())));
  store_atomically(file, id);
  return id;
}

std::optional<std::string> os_version() { return os_version("/etc/os-release"); }

std::optional<std::string> os_version(const fs::path& os_release) {
  std::ifstream in(os_release);
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 matches only at the start of the line, so this is a prefix test.
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    std::string value = line.substr(12);
    // Strips one matching pair of quotes: "My OS 1" becomes My OS 1, while a mismatched pair such
    // as "abc' is kept as it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    const auto trimmed = core::text::trim(value);
    // The first PRETTY_NAME line decides; if it is blank, the result is nothing and later lines
    // are not read.
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  return std::nullopt;
}

std::string machine_arch() {
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown";
  return u.machine;
}

std::optional<std::uint32_t> ram_gb() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return std::nullopt;
  // Shifting by 30 divides by 2^30 and rounds down: 2,000,000 pages of 4096 bytes is 8,192,000,000
  // bytes, which gives 7.
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page)) >> 30);
}

CrashReport capture(core::diagnostics::CrashKind kind, const std::string& feature,
                    std::optional<core::settings::Language> language, std::optional<std::string> model) {
  CrashReport r;
  r.install_id = install_id();
  r.timestamp = unix_now();
  r.app_version = std::string(kAppVersion);
  r.os_version = os_version();
  r.mac_arch = machine_arch();
  r.ram_gb = ram_gb();
#ifdef TAVLO_TEST_HOOKS
  {
    std::lock_guard lock(fixed_mu());
    // The real facts have already been read above, so the real queries still run; the fixed values
    // only replace what gets stored.
    if (const auto& fixed = fixed_facts()) {
      r.timestamp = fixed->timestamp;
      r.os_version = fixed->os_version;
      r.mac_arch = fixed->machine_arch;
      r.ram_gb = fixed->ram_gb;
    }
  }
#endif
  r.feature = feature;
  // The stage is whatever current_stage() holds at capture time, not at the time of the crash
  // itself.
  r.stage = std::string(core::diagnostics::stage_name(core::diagnostics::current_stage()));
  r.language = language;
  r.model = std::move(model);
  r.kind = kind;
  r.breadcrumbs = core::diagnostics::breadcrumbs();
  return r;
}

void write_pending(const CrashReport& report) {
  const fs::path dir = pending_dir();
  if (core::storage::create_dirs_private(dir)) return;
  std::error_code ec;
  std::size_t entries = 0;
  bool listed = true;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++entries;
  // When the folder cannot be listed, the cap is not applied and the write still goes ahead.
  if (ec) listed = false;
  // Every directory entry counts toward the cap, not just report files.
  if (listed && entries >= kMaxPending) return;
  // For a timestamp of 1000 and a fingerprint of ab12, the file is named 1000-ab12.json; two
  // reports in the same second with the same fingerprint get the same name.
  const fs::path file = dir / (std::to_string(report.timestamp) + "-" + report.fingerprint + ".json");
  store_atomically(file, core::json::compact(report.to_json()));
}

void write_panic_report(const PanicInfo& info) {
  // The frames are sanitised once, and that same list feeds both backtrace_frames and the
  // fingerprint.
  const auto frames = core::diagnostics::sanitize_frames(info.frames);
  std::string feature = core::diagnostics::current_feature();
  if (feature.empty()) feature = "unknown";
  CrashReport r = capture(core::diagnostics::CrashKind::Panic, feature, std::nullopt, std::nullopt);
  // An empty location leaves panic_location unset, so it serialises as null.
  if (!info.location.empty()) r.panic_location = info.location;
  r.backtrace_frames = frames;
  r.fingerprint = core::diagnostics::fingerprint(info.message ? std::optional<std::string_view>(*info.message)
                                                              : std::nullopt,
                                                 frames);
  // The fingerprint is computed from the message as received, while only the sanitised form is
  // stored in the report.
  if (info.message) r.sanitized_message = core::diagnostics::sanitize_message(*info.message);
  write_pending(r);
}

#ifdef TAVLO_TEST_HOOKS
// Passing nullopt clears the override, so later captures use the real facts again.
void fix_facts_for_tests(std::optional<FixedFacts> facts) {
  std::lock_guard lock(fixed_mu());
  fixed_facts() = std::move(facts);
}
#endif

}  // namespace tavlo::app::base::crash_report
