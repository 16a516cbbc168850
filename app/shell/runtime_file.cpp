#include "app/shell/runtime_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/json/json.h"

namespace tavlo::app::shell {

namespace fs = std::filesystem;

namespace {

core::Status private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return core::Err("cannot create " + dir.string() + ": " + std::strerror(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return core::Err("cannot inspect " + dir.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return core::Err(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) return core::Err(dir.string() + " belongs to another user");
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return core::Err("cannot make " + dir.string() + " private: " + std::strerror(errno));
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
  const fs::path tmp = *dir / (".bridge.json.tmp-" + std::to_string(::getpid()));
  const std::string body = core::json::compact(core::json::Json{{"port", port}, {"token", token}});
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return core::Err("cannot write " + tmp.string() + ": " + std::strerror(errno));
  const bool ok = ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    ::unlink(tmp.c_str());
    return core::Err("cannot write " + target.string() + ": " + why);
  }
  return target;
}

}  // namespace tavlo::app::shell
