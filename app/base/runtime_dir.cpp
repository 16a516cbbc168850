/*
 * Resolves the per-user runtime folder and its named subfolders, claiming each level through
 * claim_private_dir and turning any refusal into an error that carries its reason.
 */
#include "app/base/runtime_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/storage/private_dir.h"

namespace tavlo::app::base {

namespace fs = std::filesystem;

namespace {

// Any result other than DirClaim::Ours becomes an error whose text is "cannot use " followed by
// the reason claim_private_dir filled in.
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
  // A base taken from XDG_RUNTIME_DIR is used as given; only the fallback base, named by effective
  // uid (for example tavlo-runtime-1000), is claimed here.
  if (!(xdg && *xdg))
    if (auto st = private_dir(base); !st) return core::Err(st.error());
  fs::path dir = base / "tavlo";
  if (auto st = private_dir(dir); !st) return core::Err(st.error());
  return dir;
}

core::Result<fs::path> private_runtime_subdir(std::string_view name) {
  auto dir = runtime_dir();
  // A failure to resolve or claim the parent is passed on unchanged before any subfolder is
  // touched.
  if (!dir) return core::Err(dir.error());
  fs::path sub = *dir / std::string(name);
  if (auto st = private_dir(sub); !st) return core::Err(st.error());
  return sub;
}

}  // namespace tavlo::app::base
