/*
 * Fetches model files into the models folder. ensure and force_redownload first claim a kind
 * through begin_download, then a runtime-counted thread runs download_model_file. That function
 * tries the bundled resource copy, else up to kAttempts network downloads with pauses between
 * them. Each attempt streams into "<name>.part" while hashing, compares the digest with the row's
 * sha256, and only then renames it onto the final name, so the final name is only ever reached by
 * a checked file. Progress goes to download_state and, as events, to the main window; every file
 * that lands runs load_asr_model. Configuration and the application handle sit in one
 * runtime-owned Globals under its mutex.
 */
#include "app/models/downloader.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "app/models/asr_model_hook.h"
#include "app/models/https_get.h"
#include "core/json/nullable.h"
#include "core/json/reader.h"
#include "core/storage/data_dir.h"
#include "core/storage/private_dir.h"
#include "core/text/ascii.h"
#include "app/runtime/runtime.h"
#include "app/base/events.h"

namespace tavlo::app::models::downloader {

namespace fs = std::filesystem;

namespace {

// 256 KiB: the largest piece curl hands to on_chunk, and the read buffer of sha256_matches.
constexpr std::size_t kChunk = 262'144;
// Total tries, the first included; download_model_file pauses 2 s before the second and 5 s before
// the third.
constexpr int kAttempts = 3;

// config is replaced whole by configure(). Readers copy the shared_ptr under the mutex, so a
// download keeps the Config it read even when a newer one is installed meanwhile.
struct Globals {
  std::mutex mutex;
  // An empty Config: models_dir falls back to data_dir()/"models" and sleep_for really sleeps.
  std::shared_ptr<const Config> config = std::make_shared<const Config>();
  AppHandlePtr app;
};

Globals& globals() { return *runtime::part<Globals>(); }

std::shared_ptr<const Config> config() {
  std::lock_guard lock(globals().mutex);
  return globals().config;
}

// Through the runtime's log service, so a test reads the lines and the application writes
// them to standard error.
void log_line(const std::string& line) { runtime::log_line(line); }

std::string file_name(const ModelEntry& e) { return std::string(e.file_name); }

// An error while reading the status counts as "absent", the same as a missing file.
bool metadata_readable(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec)) && !ec;
}

// SHA-256 fed in pieces; the digest comes out as 64 lower-case hex digits.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void update(std::string_view data) { EVP_DigestUpdate(ctx_.get(), data.data(), data.size()); }
  // Finalizes the context, so it is called once per object. Each byte becomes its high then low
  // nibble, e.g. 0x3f gives "3f"; SHA-256's 32 bytes give 64 characters.
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), md, &len);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
      out.push_back(digits[md[i] >> 4]);
      out.push_back(digits[md[i] & 15]);
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// Every record built here has corrupted = false; only statuses() carries a recorded corruption.
ModelStatus event(const ModelEntry& e, bool exists, bool downloading, std::uint64_t bytes,
                  std::uint64_t total, std::optional<std::string> error) {
  return ModelStatus{e.kind, file_name(e), exists, downloading, bytes, total, std::move(error), false};
}

// A thread that must not take the process down with it: a failure is logged and the
// thread ends.
// Counted among the runtime's threads, so that a test can wait for its downloads.
template <class F>
void run_detached(F body) {
  // The body runs inside the runtime's thread; anything it throws is logged instead of escaping
  // the thread.
  runtime::spawn([body = std::move(body)]() mutable {
    try {
      body();
    } catch (const std::exception& e) {
      log_line(std::string("[kobu] downloader thread failed: ") + e.what());
    } catch (...) {
      log_line("[kobu] downloader thread failed");
    }
  });
}

// A test's sleep function replaces the real wait, so retry pauses cost no time there.
void sleep_for(std::chrono::milliseconds d) {
  auto cfg = config();
  if (cfg->sleep) cfg->sleep(d);
  else std::this_thread::sleep_for(d);
}

// Without test hooks the request always uses the system trust store.
std::string ca_file() {
#ifdef TAVLO_TEST_HOOKS
  return config()->ca_file;
#else
  return {};
#endif
}

// Before the network: the copy the application package may carry. True when the file is in place.
bool copy_from_resources(const AppHandle& app, const ModelEntry& e, const fs::path& part,
                         const fs::path& final_path) {
  const std::string name = file_name(e);
  if (!app.resolve_resource) {
    log_line("[kobu] downloader: couldn't resolve the bundled resource dir for " + name +
             " (no resource folder) — falling back to network");
    return false;
  }
  auto resolved = app.resolve_resource("models/" + name);
  if (!resolved) {
    log_line("[kobu] downloader: couldn't resolve the bundled resource dir for " + name + " (" +
             resolved.error() + ") — falling back to network");
    return false;
  }
  if (!metadata_readable(*resolved)) {
    log_line("[kobu] downloader: no bundled " + name + " at " + resolved->string() +
             " — falling back to network");
    return false;
  }
  // Copy over any stale part file, measure it, check its digest, then rename. Any failing step
  // returns its error, and the caller deletes the part file and falls back to the network.
  auto attempt = [&]() -> core::Result<std::uint64_t> {
    std::error_code ec;
    fs::copy_file(*resolved, part, fs::copy_options::overwrite_existing, ec);
    if (ec) return core::Err(ec.message());
    const auto copied = fs::file_size(part, ec);
    if (ec) return core::Err(ec.message());
    auto matches = sha256_matches(part, e.sha256);
    if (!matches) return core::Err(matches.error());
    if (!*matches) return core::Err("bundled " + name + " failed its integrity check");
    fs::rename(part, final_path, ec);
    if (ec) return core::Err(ec.message());
    return copied;
  };
  auto copied = attempt();
  if (!copied) {
    std::error_code ignored;
    fs::remove(part, ignored);
    log_line("[kobu] downloader: " + name + " bundled copy failed (" + copied.error() +
             "), falling back to network");
    return false;
  }
  // The state records the full size as done; the event itself reports exists with 0 bytes and the
  // row's size as total, as the network path does.
  set_progress(e.kind, *copied, *copied);
  finish_download(e.kind, std::nullopt);
  emit_progress(app, event(e, true, false, 0, e.size, std::nullopt));
  log_line("[kobu] downloader: " + name + " copied from bundled resources");
  load_asr_model();
  return true;
}

struct AttemptError {
  std::string text;
  bool keep_part = false;  // a failed rename leaves the complete file for inspection
};

// One download from the network into the part file, checked and renamed into place. Empty on
// success.
std::optional<AttemptError> download_once(const AppHandle& app, const ModelEntry& e,
                                          const fs::path& part, const fs::path& final_path) {
  const std::string name = file_name(e);
  std::ofstream out;
  Sha256 sha;
  std::uint64_t bytes = 0;
  std::uint64_t total = 0;
  // Empty at first, so the first chunk always emits an event.
  std::optional<std::uint64_t> last_percent;

  HttpsGet request;
  request.url = std::string(e.url);
  request.max_chunk = kChunk;
  request.ca_file = ca_file();
  HttpsGetHandlers handlers;
  // Runs once before the first chunk. The total is the parsed Content-Length, else the row's size:
  // a missing header or a value such as "12a" gives e.size. The part file is created only here, so
  // a failed connection never creates or truncates it.
  handlers.on_start = [&](const std::optional<std::string>& length) -> core::Status {
    auto parsed = length ? parse_content_length(*length) : std::nullopt;
    total = parsed.value_or(e.size);
    out.open(part, std::ios::binary | std::ios::trunc);
    if (!out) return core::Err("couldn't create " + part.string() + ": " + std::strerror(errno));
    return {};
  };
  handlers.on_chunk = [&](std::string_view chunk) -> core::Status {
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out) return core::Err("couldn't write " + part.string() + ": " + std::strerror(errno));
    sha.update(chunk);
    bytes += chunk.size();
    set_progress(e.kind, bytes, total);
    // An event only when the whole percent changes: with total 1,000,000, the first 262,144-byte
    // chunk gives 26 and a later same-percent chunk emits nothing. With total 0 the percent stays
    // 0, so only the first chunk emits.
    const std::uint64_t percent = total == 0 ? 0 : bytes * 100 / total;
    if (percent != last_percent) {
      emit_progress(app, event(e, false, true, bytes, total, std::nullopt));
      last_percent = percent;
    }
    return {};
  };

  auto fetched = https_get(request, handlers);
  std::optional<AttemptError> failure;
  // A transfer error wins over a digest check; the digest is only taken from a complete transfer.
  if (!fetched) {
    failure = AttemptError{fetched.error()};
  } else {
    const std::string digest = sha.hex();
    // An unpinned row has nothing to be checked against, so it can never pass.
    if (!core::text::eq_ignore_ascii_case(digest, e.sha256))
      failure = AttemptError{"checksum mismatch for " + name + " (expected " + std::string(e.sha256) +
                             ", got " + digest + ")"};
  }
  // The stream is open only if on_start ran. Closing flushes the last bytes, and a flush failure
  // counts only when nothing else failed already.
  if (out.is_open()) {
    out.close();
    if (!failure && out.fail()) failure = AttemptError{"couldn't write " + part.string()};
  }
  if (!failure) {
    std::error_code ec;
    fs::rename(part, final_path, ec);
    // The file was verified but not renamed; keep_part tells the caller not to delete it.
    if (ec) return AttemptError{"couldn't finalize download: " + ec.message(), true};
    return std::nullopt;
  }
  return failure;
}

}  // namespace

core::json::Json ModelStatus::to_json() const {
  core::json::Json j = core::json::Json::object();
  j["kind"] = core::json::to_json(kind);
  j["filename"] = filename;
  j["exists"] = exists;
  j["downloading"] = downloading;
  j["bytes_downloaded"] = bytes_downloaded;
  j["total_bytes"] = total_bytes;
  j["error"] = core::json::or_null(error);
  j["corrupted"] = corrupted;
  return j;
}

// The new Config is built outside the lock; the swap happens under it, and the old one lives on as
// long as any snapshot holds it.
void configure(Config cfg) {
  auto next = std::make_shared<const Config>(std::move(cfg));
  std::lock_guard lock(globals().mutex);
  globals().config = std::move(next);
}

#ifdef TAVLO_TEST_HOOKS
// Starts from the built-in table and, for each JSON row, overwrites url, sha256 and size of rows
// of that kind and sets in_resources to false, so those kinds always come from the network. A row
// lacking a key makes at() throw, which is reported as malformed.
core::Status configure_from_environment() {
  const char* path = std::getenv("TAVLO_TEST_MODEL_TABLE");
  if (!path || !*path) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::Err(std::string("cannot read the test model table ") + path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = core::json::parse(text);
  if (!parsed || !parsed->is_array()) return core::Err("the test model table is not a JSON array");
  // The rows' texts must outlive every download: they stay for the process's life.
  static std::vector<std::unique_ptr<std::string>> texts;
  // Each value gets its own heap string, so its view stays valid when the vector grows.
  auto keep = [](std::string value) -> std::string_view {
    texts.push_back(std::make_unique<std::string>(std::move(value)));
    return *texts.back();
  };
  Config cfg;
  for (const auto& row : core::model::table()) cfg.table.push_back(row);
  try {
    for (const auto& row : *parsed) {
      const auto kind = core::json::enum_from_name<ModelKind>(row.at("kind").get<std::string>());
      if (!kind) return core::Err("the test model table names an unknown kind");
      for (auto& e : cfg.table) {
        if (e.kind != *kind) continue;
        e.url = keep(row.at("url").get<std::string>());
        e.sha256 = keep(row.at("sha256").get<std::string>());
        e.size = row.at("size").get<std::uint64_t>();
        e.in_resources = false;
      }
    }
  } catch (const std::exception& e) {
    return core::Err(std::string("the test model table is malformed: ") + e.what());
  }
  if (const char* ca = std::getenv("TAVLO_TEST_SERVICE_CA")) cfg.ca_file = ca;
  configure(std::move(cfg));
  return {};
}
#endif

fs::path models_dir() {
  auto cfg = config();
  if (!cfg->models_dir.empty()) return cfg->models_dir;
  return core::storage::data_dir() / "models";
}

// With test hooks the configured table is searched first; a kind it lacks comes from the built-in
// table.
const ModelEntry& entry(ModelKind kind) {
#ifdef TAVLO_TEST_HOOKS
  auto cfg = config();
  // The row lives in the configuration held by globals() until the next configure().
  for (const auto& row : cfg->table)
    if (row.kind == kind) return row;
#endif
  return core::model::entry(kind);
}

void set_app_handle(AppHandlePtr app) {
  std::lock_guard lock(globals().mutex);
  // Only an empty slot is filled; a null argument leaves it empty for a later call.
  if (!globals().app) globals().app = std::move(app);
}

AppHandlePtr app_handle() {
  std::lock_guard lock(globals().mutex);
  return globals().app;
}

// With force, an existing file is deleted before try_start, also when try_start then returns false
// because a download of the kind is running.
bool begin_download(ModelKind kind, bool force) {
  const fs::path path = models_dir() / downloader::entry(kind).file_name;
  if (metadata_readable(path)) {
    if (!force) return false;
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  return try_start(kind);
}

// Kinds are claimed on the caller's thread, so a kind listed twice is kept once: the second
// begin_download finds it marked as downloading.
void ensure(AppHandlePtr app, const std::vector<ModelKind>& kinds) {
  std::vector<ModelKind> kept;
  for (auto kind : kinds)
    if (begin_download(kind, false)) kept.push_back(kind);
  if (kept.empty()) return;
  // One thread fetches the claimed kinds one after another in list order.
  run_detached([app = std::move(app), kept] {
    for (auto kind : kept) download_model_file(*app, kind);
  });
}

void force_redownload(AppHandlePtr app, ModelKind kind) {
  if (!begin_download(kind, true)) return;
  run_detached([app = std::move(app), kind] { download_model_file(*app, kind); });
}

void download_model_file(const AppHandle& app, ModelKind kind) {
  // The row is copied, so the thread keeps its values whatever happens to the configuration
  // afterwards.
  const ModelEntry e = downloader::entry(kind);
  const std::string name = file_name(e);
  const fs::path dir = models_dir();
  std::error_code ec = core::storage::create_dirs_private(dir);
  // Without the directory nothing can be written, so the kind is finished with this error at once
  // and no attempt is made.
  if (ec) {
    log_line("[kobu] downloader: couldn't create models dir: " + ec.message());
    finish_download(kind, ec.message());
    emit_progress(app, event(e, false, false, 0, e.size, ec.message()));
    return;
  }
  const fs::path final_path = dir / name;
  const fs::path part = dir / (name + ".part");

  // Rows without in_resources, or a failed bundled copy, continue with the network.
  if (e.in_resources && copy_from_resources(app, e, part, final_path)) return;

  std::string last_error;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (attempt > 1) {
      // Attempt 1 starts at once, attempt 2 after 2 s, attempt 3 after a further 5 s.
      sleep_for(attempt == 2 ? std::chrono::seconds(2) : std::chrono::seconds(5));
      log_line("[kobu] downloader: retrying " + name + " (attempt " + std::to_string(attempt) + "/" +
               std::to_string(kAttempts) + ")");
    }
    auto failure = download_once(app, e, part, final_path);
    if (!failure) {
      finish_download(kind, std::nullopt);
      emit_progress(app, event(e, true, false, 0, e.size, std::nullopt));
      log_line("[kobu] downloader: " + name + " done");
      load_asr_model();
      return;
    }
    // A failed rename keeps its complete part file; every other failure removes the partial file
    // before the next try.
    if (!failure->keep_part) fs::remove(part, ec);
    last_error = failure->text;
  }
  log_line("[kobu] downloader: " + name + " failed after " + std::to_string(kAttempts) +
           " attempts: " + last_error);
  // Only the last attempt's error is stored and shown.
  finish_download(kind, last_error);
  emit_progress(app, event(e, false, false, 0, e.size, last_error));
}

// Reads 256 KiB at a time, and a short read ends the loop. ferror tells a read error from the end
// of file: a 600 KiB file reads 256, 256 and 88 KiB, then stops.
core::Result<bool> sha256_matches(const fs::path& path, std::string_view expected) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return core::Err(std::string(std::strerror(errno)));
  std::unique_ptr<std::FILE, decltype(&std::fclose)> guard(f, std::fclose);
  Sha256 sha;
  std::vector<char> buf(kChunk);
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n > 0) sha.update(std::string_view(buf.data(), n));
    if (n < buf.size()) {
      if (std::ferror(f)) return core::Err(std::string(std::strerror(errno)));
      break;
    }
  }
  return core::text::eq_ignore_ascii_case(sha.hex(), expected);
}

// A missing file counts as intact and clears corrupted; a file that cannot be read counts as
// corrupted like one whose digest differs.
bool verify_integrity(ModelKind kind) {
  const ModelEntry e = downloader::entry(kind);
  const fs::path path = models_dir() / e.file_name;
  bool ok = true;
  if (metadata_readable(path)) {
    auto matches = sha256_matches(path, e.sha256);
    ok = matches && *matches;
    if (!ok) log_line("[kobu] downloader: " + file_name(e) + " failed its integrity check");
  }
  set_corrupted(kind, !ok);
  // The whole current status of this kind is sent, not just the flag, and only once a handle was
  // set.
  if (auto app = app_handle()) {
    for (const auto& s : statuses())
      if (s.kind == kind) emit_progress(*app, s);
  }
  return ok;
}

// exists comes from the disk, everything else from the recorded state when the kind has one.
// total_bytes falls back to the row's size when the state holds 0, and a corruption not yet
// checked reads as false.
std::vector<ModelStatus> statuses() {
  std::vector<ModelStatus> out;
  const fs::path dir = models_dir();
  for (auto kind : core::model::kAllKinds) {
    const ModelEntry e = downloader::entry(kind);
    ModelStatus s{kind, file_name(e), metadata_readable(dir / e.file_name), false, 0, e.size,
                  std::nullopt, false};
    if (auto st = state_of(kind)) {
      s.downloading = st->downloading;
      s.bytes_downloaded = st->bytes_downloaded;
      s.error = st->error;
      s.total_bytes = st->total_bytes != 0 ? st->total_bytes : e.size;
      s.corrupted = st->corrupted.value_or(false);
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Nothing is sent without an event sink, and the emit's result is dropped.
void emit_progress(const AppHandle& app, const ModelStatus& status) {
  if (app.events) (void)app.events->emit(base::Window::Main, event::kDownloadProgress, status.to_json());
}

}  // namespace tavlo::app::models::downloader
