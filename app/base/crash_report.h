// Crash reports: a small sanitised JSON file per crash under diagnostics/pending in the data
// folder, for upload at a later start. Two kinds: "panic" (written by the panic hook) and
// "worker_exit" (the language-model worker died during a request). Reports carry no user
// text beyond a sanitised panic message, and only the system's own frames.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/panic.h"
#include "core/diagnostics/crash_kind.h"
#include "core/json/json.h"
#include "core/settings/settings.h"

namespace tavlo::app::base::crash_report {

inline constexpr std::size_t kMaxPending = 50;
// The application's version as reports state it.
inline constexpr std::string_view kAppVersion = "0.1.0";

struct CrashReport {
  std::string install_id;
  std::uint64_t timestamp = 0;
  std::string app_version;
  std::optional<std::string> os_version;
  std::string mac_arch;
  std::optional<std::uint32_t> ram_gb;
  std::string feature;
  std::string stage;
  std::optional<core::settings::Language> language;
  std::optional<std::string> model;
  core::diagnostics::CrashKind kind = core::diagnostics::CrashKind::Panic;
  std::optional<std::string> panic_location;
  std::string fingerprint;
  std::vector<std::string> backtrace_frames;
  std::optional<std::string> sanitized_message;
  std::optional<std::int32_t> worker_exit_code;
  std::optional<std::int32_t> worker_signal;
  std::vector<std::string> breadcrumbs;

  // The 18 keys in their fixed order; written compact.
  core::json::Json to_json() const;
};

std::filesystem::path diagnostics_dir();
std::filesystem::path pending_dir();

// The installation id: 16 lower-case hex digits, made once and kept in diagnostics/install_id;
// a missing or blank file gets a new one. Never fails (an id that cannot be stored is
// returned all the same).
std::string install_id();

// The operating system's name and version: PRETTY_NAME of /etc/os-release (quotes taken off,
// trimmed), or nothing when the file or the line is missing or blank.
std::optional<std::string> os_version();
std::optional<std::string> os_version(const std::filesystem::path& os_release);
// The machine's architecture as uname reports it.
std::string machine_arch();
// Physical memory in whole GiB, or nothing when it cannot be read.
std::optional<std::uint32_t> ram_gb();

// Fields 1-11 and the breadcrumbs filled; the writer fills in the rest.
CrashReport capture(core::diagnostics::CrashKind kind, const std::string& feature,
                    std::optional<core::settings::Language> language, std::optional<std::string> model);

// Writes "<timestamp>-<fingerprint>.json" atomically; nothing when the folder already holds 50
// or more entries. Never fails visibly.
void write_pending(const CrashReport& report);

// The panic hook's report: own frames only, fingerprint, sanitised message, location.
void write_panic_report(const PanicInfo& info);

#ifdef TAVLO_TEST_HOOKS
// The clock and the machine as reports state them, fixed so that a report can be compared byte
// for byte; nothing puts the real ones back.
struct FixedFacts {
  std::uint64_t timestamp = 0;
  std::optional<std::string> os_version;
  std::string machine_arch;
  std::optional<std::uint32_t> ram_gb;
};
void fix_facts_for_tests(std::optional<FixedFacts> facts);
#endif

}  // namespace tavlo::app::base::crash_report
