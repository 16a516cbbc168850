/*
 * Prepares the web view's private data folder and keeps the bridge port in it as one decimal line,
 * read back on the next start. Reading never fails, since any trouble answers 0; writing goes
 * through an atomic replace and reports what failed.
 */
#include "app/shell/desktop/web_data.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#include "core/storage/atomic_write.h"
#include "core/storage/data_dir.h"
#include "core/storage/private_dir.h"

namespace tavlo::app::shell::desktop {

namespace fs = std::filesystem;

namespace {
constexpr const char* kPortFile = "bridge-port";
}

core::Result<fs::path> prepare_web_data_dir() {
  const fs::path dir = core::storage::data_dir() / "webview";
  if (const auto error = core::storage::create_dirs_private(dir))
    return core::Err("cannot create the web view's data folder: " + error.message());
  // The second step covers a folder that already existed with wider permissions, which creation
  // alone leaves as they were.
  if (const auto error = core::storage::make_own_dir_private(dir))
    return core::Err("cannot make the web view's data folder private: " + error.message());
  return dir;
}

int remembered_bridge_port(const fs::path& dir) {
  std::ifstream in(dir / kPortFile, std::ios::binary);
  if (!in) return 0;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // A parse error, any leftover character or a port outside 1025 to 65535 yields 0: "8123x" and
  // "80" both give 0.
  if (error != std::errc() || end != text.data() + text.size() || port <= 1024 || port > 65535) return 0;
  return port;
}

core::Status remember_bridge_port(const fs::path& dir, int port) {
  const std::string text = std::to_string(port) + "\n";
  auto written = core::storage::write_atomic(dir / kPortFile, core::crypto::Bytes(text.begin(), text.end()));
  if (!written) return core::Err("cannot keep the bridge port: " + written.error().text());
  return {};
}

}  // namespace tavlo::app::shell::desktop
