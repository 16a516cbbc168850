/*
 * Takes one region screenshot and returns it as a cloud attachment. It checks for a capture
 * service, makes a private folder and a random file name, and runs the tool while a PickerOpen is
 * alive. It then opens the file without following links and reads it against the current
 * provider's limits. Every local failure becomes an UnsupportedAttachment error, except the
 * reader's own error, which is passed through. A cancel becomes an empty optional, and the file at
 * the path is removed on every path after the tool has run.
 */
#include "app/dispatch/actions/screenshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/base/runtime_dir.h"
#include "app/cloud/action.h"
#include "app/runtime/pickers.h"
#include "app/cloud/provider.h"
#include "app/runtime/runtime.h"
#include "app/settings/settings_store.h"
#include "core/crypto/container.h"
#include "core/storage/picked_file.h"

namespace tavlo::app::dispatch {

namespace fs = std::filesystem;
using core::cloud::CloudError;
using core::cloud::CloudErrorCode;

namespace {

// This is the single error that each local failure here turns into.
CloudError unsupported() { return {CloudErrorCode::UnsupportedAttachment, 0, std::nullopt}; }

void log_no_launch(const std::string& why) {
  runtime::log_line("[kobu] cloud instruction: couldn't launch the screenshot tool: " + why);
}

// "capture-" and 16 random bytes in hex: no two captures share a file, and no other program
// can tell in advance where the next one goes.
std::optional<std::string> unique_name() {
  std::array<std::uint8_t, 16> bytes{};
  // If random bytes cannot be had, no name is made at all, and the capture fails as unsupported.
  if (!core::crypto::fill_random(bytes.data(), bytes.size())) return std::nullopt;
  std::string name = "capture-";
  char hex[3];
  for (std::uint8_t b : bytes) {
    // Each byte becomes two lowercase hex digits, so a name is always "capture-", 32 digits and
    // ".png". The hex buffer holds two digits plus the terminator.
    std::snprintf(hex, sizeof hex, "%02x", b);
    name += hex;
  }
  return name + ".png";
}

// Errors are ignored, because the tool often never wrote a file at all.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

ScreenshotResult take_screenshot() {
  const auto capture = runtime::current().services().screen_capture;
  if (!capture) {
    log_no_launch("there is no display to capture");
    return core::Err(unsupported());
  }
  auto dir = base::private_runtime_subdir("screenshots");
  if (!dir) {
    runtime::log_line("[kobu] cloud instruction: no private folder for the screenshot: " + dir.error());
    return core::Err(unsupported());
  }
  const auto name = unique_name();
  if (!name) {
    runtime::log_line("[kobu] cloud instruction: no random name for the screenshot");
    return core::Err(unsupported());
  }
  const fs::path path = *dir / *name;

  // The PickerOpen exists only while capture_region blocks, and it ends as soon as the tool
  // returns.
  auto exit = [&] {
    const runtime::PickerOpen open;
    return capture->capture_region(path);
  }();
  // The tool could not run, but it may have left a partial file, so the path is still removed.
  if (!exit) {
    log_no_launch(exit.error());
    remove_quietly(path);
    return core::Err(unsupported());
  }
  // Escape, a right click or a time-out: whatever stands at the path was not taken by the user.
  if (exit->status != 0 || exit->timed_out) {
    remove_quietly(path);
    return std::optional<core::cloud::Attachment>{};
  }

  // O_NOFOLLOW is passed so that a link standing at the path is not followed.
  const auto file = core::storage::open_regular_file(path, O_NOFOLLOW);
  if (!file) {
    const int error = file.error().error;
    remove_quietly(path);
    // A tool that ends well without writing anything was cancelled its own way.
    if (error == ENOENT) return std::optional<core::cloud::Attachment>{};
    runtime::log_line("[kobu] cloud attachment unreadable: " +
                      (error == 0 ? std::string("the screenshot is not a regular file") : file.error().describe()));
    return core::Err(unsupported());
  }
  const auto& provider = cloud::provider(hotkey::imp::settings_snapshot().cloud_provider);
  // The descriptor opened above is what gets read, not the path again. The file is deleted right
  // after, whether or not reading succeeded.
  auto attachment = cloud::action::read_open_attachment(file->fd.get(), path, provider.limits());
  remove_quietly(path);
  if (!attachment) return core::Err(attachment.error());
  return std::optional<core::cloud::Attachment>{std::move(*attachment)};
}

}  // namespace tavlo::app::dispatch
