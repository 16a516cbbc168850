#include "app/hotkey/startup/crash_upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "app/base/crash_report.h"
#include "app/models/web_service.h"
#include "app/runtime/runtime.h"

namespace tavlo::app::hotkey::imp {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPath = "/crash-report";

// The whole file, or nothing when it cannot be read (a folder by a report's name included).
std::optional<std::string> read_text(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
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
