#include "app/hotkey/startup/crash_upload.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/base/crash_report.h"
#include "app/models/web_service.h"
#include "app/runtime/runtime.h"

namespace tavlo::app::hotkey::imp {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPath = "/crash-report";

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return text;
}

// unlink, not remove: a folder that happens to be named like a report is not ours to delete.
void delete_report(const fs::path& path) { (void)::unlink(path.c_str()); }

}  // namespace

void crash_upload_thread(std::optional<bool> crash_reporting_enabled, std::stop_token stop) {
  if (!crash_reporting_enabled) return;
  std::error_code ec;
  fs::directory_iterator it(base::crash_report::pending_dir(), ec);
  if (ec) return;
  std::vector<fs::path> reports;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".json") reports.push_back(it->path());
  }

  for (const auto& report : reports) {
    if (stop.stop_requested()) return;
    if (!*crash_reporting_enabled) {
      delete_report(report);
      continue;
    }
    const auto body = read_text(report);
    if (!body) continue;
    auto sent = models::web_service::post_json(kPath, *body, [&stop] { return stop.stop_requested(); });
    if (sent) {
      delete_report(report);
    } else {
      runtime::log_line("[kobu] crash report upload failed, will retry next launch: " + sent.error());
    }
  }
}

}  // namespace tavlo::app::hotkey::imp
