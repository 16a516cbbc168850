/*
 * Keeps each model kind's download record in a map owned by the runtime, guarded by one mutex that
 * each function holds only for its single lookup or update. The downloader calls try_start, then
 * set_progress while bytes arrive, then finish_download; integrity checks call set_corrupted.
 */
#include "app/models/download_state.h"
#include "app/runtime/runtime.h"

#include <map>
#include <mutex>

namespace tavlo::app::models::downloader {

namespace {

struct States {
  std::mutex mutex;
  std::map<ModelKind, DownloadState> map;
};

States& states() { return *runtime::part<States>(); }

}  // namespace

std::optional<DownloadState> state_of(ModelKind kind) {
  std::lock_guard lock(states().mutex);
  auto it = states().map.find(kind);
  if (it == states().map.end()) return std::nullopt;
  return it->second;
}

bool try_start(ModelKind kind) {
  std::lock_guard lock(states().mutex);
  // operator[] creates a default record for a kind touched the first time, so a kind that state_of
  // reported as absent exists from here on.
  auto& s = states().map[kind];
  if (s.downloading) return false;
  s.downloading = true;
  s.error.reset();
  s.bytes_downloaded = 0;
  return true;
}

void set_progress(ModelKind kind, std::uint64_t done, std::uint64_t total) {
  std::lock_guard lock(states().mutex);
  auto& s = states().map[kind];
  s.bytes_downloaded = done;
  s.total_bytes = total;
}

void finish_download(ModelKind kind, std::optional<std::string> error) {
  std::lock_guard lock(states().mutex);
  auto& s = states().map[kind];
  s.downloading = false;
  if (!error) s.corrupted = false;
  s.error = std::move(error);
}

void set_corrupted(ModelKind kind, bool corrupted) {
  std::lock_guard lock(states().mutex);
  states().map[kind].corrupted = corrupted;
}

}  // namespace tavlo::app::models::downloader
