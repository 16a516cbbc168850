#include "app/shell/runtime_file.h"

#include <unistd.h>

#include <cstdlib>

#include "core/json/json.h"
#include "core/storage/atomic_write.h"
#include "core/storage/private_dir.h"

namespace tavlo::app::shell {

namespace fs = std::filesystem;

namespace {

core::Status private_dir(const fs::path& dir) {
  std::string why;
  if (core::storage::claim_private_dir(dir, &why) != core::storage::DirClaim::Ours)
    return core::Err("cannot use " + why);
  return {};
}

}  // namespace

core::Result<fs::path> runtime_dir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  fs::path base = (xdg && *xdg) ? fs::path(xdg)
                                : fs::temp_directory_path() / ("tavlo-runtime-" + std::to_string(::geteuid()));
  if (!(xdg && *xdg))
    if (auto st = private_dir(base); !st) return core::Err(st.error());
  fs::path dir = base / "tavlo";
  if (auto st = private_dir(dir); !st) return core::Err(st.error());
  return dir;
}

core::Result<fs::path> write_bridge_file(int port, const std::string& token) {
  auto dir = runtime_dir();
  if (!dir) return core::Err(dir.error());
  const fs::path target = *dir / "bridge.json";
  const std::string body = core::json::compact(core::json::Json{{"port", port}, {"token", token}});
  if (auto written = core::storage::write_atomic(target, core::crypto::Bytes(body.begin(), body.end())); !written)
    return core::Err("cannot write " + target.string() + ": " + written.error().text());
  return target;
}

}  // namespace tavlo::app::shell
