// Makes sure the model files of the model table are present in the models folder and
// intact. A missing file is copied from the application's resources where its row allows,
// else downloaded over HTTPS with up to three attempts; every file is written under a
// ".part" name, compared with its pinned SHA-256 digest and only then renamed into place.
// Progress reaches the hub as "kobu://hub/download-progress" events; after every file that
// lands, the speech-model loader slot runs (asr_model_hook.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/models/app_handle.h"
#include "app/models/download_state.h"
#include "core/json/json.h"
#include "core/model/model_table.h"
#include "core/result.h"

namespace tavlo::app::models::downloader {

using core::model::ModelEntry;

// The status record of one model as the hub receives it.
struct ModelStatus {
  ModelKind kind;
  std::string filename;
  bool exists = false;
  bool downloading = false;
  std::uint64_t bytes_downloaded = 0;
  std::uint64_t total_bytes = 0;
  std::optional<std::string> error;
  bool corrupted = false;

  core::json::Json to_json() const;
};

// Where files go and how the downloader waits; process-wide, set once at start-up (and by
// tests). Left empty, the models folder is data_dir()/"models" and waits really sleep.
struct Config {
  std::filesystem::path models_dir;
  std::function<void(std::chrono::milliseconds)> sleep;
#ifdef TAVLO_TEST_HOOKS
  // Replaces the application's table (its views must outlive every download).
  std::vector<ModelEntry> table;
  // A certificate authority trusted instead of the system's, for loopback servers.
  std::string ca_file;
#endif
};
void configure(Config config);

#ifdef TAVLO_TEST_HOOKS
// For tests that drive the real executable: TAVLO_TEST_MODEL_TABLE names a JSON file of rows
// {"kind", "url", "sha256", "size"} that replace the table's rows of those kinds (file names
// stay), and TAVLO_TEST_SERVICE_CA the certificate authority the downloads trust. Nothing
// changes without the first; a file that cannot be read is an error.
core::Status configure_from_environment();
#endif

std::filesystem::path models_dir();
const ModelEntry& entry(ModelKind kind);

// The application handle used by integrity checks; filled once by the shell, a second
// fill is ignored.
void set_app_handle(AppHandlePtr app);
AppHandlePtr app_handle();

// For each kind in order, begin_download(kind, false); one thread then fetches the kinds
// that need it, one after another. Returns at once.
void ensure(AppHandlePtr app, const std::vector<ModelKind>& kinds);
// Deletes the file and fetches it again on a thread of its own, unless already running.
void force_redownload(AppHandlePtr app, ModelKind kind);

// Whether a download should start: false when the file exists (without force) or one is
// already running; true after marking the kind as downloading.
bool begin_download(ModelKind kind, bool force);

// Copies or downloads one file; every outcome is reported through the state, events and
// log lines.
void download_model_file(const AppHandle& app, ModelKind kind);

// True when the file is absent or matches its digest. Records the outcome as `corrupted`
// and tells the hub when the application handle is known.
bool verify_integrity(ModelKind kind);

// Whether the file's SHA-256 equals `expected` (ASCII case ignored); the I/O error that
// stopped the reading otherwise.
core::Result<bool> sha256_matches(const std::filesystem::path& path, std::string_view expected);

// The three records in table order.
std::vector<ModelStatus> statuses();

void emit_progress(const AppHandle& app, const ModelStatus& status);

}  // namespace tavlo::app::models::downloader
