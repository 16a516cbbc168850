// What start-up finds in recordings/ after a process that ended without stopping its recording
// (a kill, a crash, a power cut) or between the steps of a stop or a removal.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>

#include "app/engines/asr_loading.h"
#include "app/hub/recording_transcription.h"
#include "app/hub/recordings.h"
#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"
#include "audio/recording_tail.h"
#include "audio/wav_repair.h"
#include "core/crypto/data_key.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/storage_issues.h"
#include "core/storage/encrypted_file.h"
#include "core/storage/store_file.h"

namespace tavlo::app::recordings {

namespace fs = std::filesystem;
using core::recordings::RecordingItem;
using core::recordings::RecordingStore;

namespace {

enum class FileKind { Sealed, PlainWav, Other };

FileKind kind_of(const fs::path& path) {
  if (core::storage::file_has_raw_encrypted_magic(path).value_or(false)) return FileKind::Sealed;
  const auto head = core::storage::read_file(path, 4);
  if (head && head->size() == 4 && std::equal(head->begin(), head->end(), "RIFF")) return FileKind::PlainWav;
  return FileKind::Other;
}

// "recording-<ts>.wav" gives ts; a name whose digits overflow gives none.
std::optional<std::uint64_t> created_ts_of(std::string_view name) {
  constexpr std::string_view prefix = "recording-";
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  std::uint64_t ts = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ts);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return ts;
}

void remove_file(const std::string& name) {
  const auto mu = file_lock(payload_label(name));
  std::lock_guard lock(*mu);
  std::error_code ec;
  fs::remove(recordings_folder() / name, ec);
}

// Transcribes a recovered recording from its file once the speech engine has loaded (start-up
// loads it on a thread of its own), then seals it; the engine's absence seals it untranscribed.
void transcribe_then_seal(std::uint64_t id, const std::string& name, std::uint32_t rate) {
  add_deferred_encryption(id);
  runtime::spawn([id, name, rate](std::stop_token stop) {
    while (!hotkey::imp::wait_asr_ready(std::chrono::milliseconds(500))) {
      if (stop.stop_requested()) {
        (void)encrypt_recording_file(id, name, /*clear_deferred=*/true);
        return;
      }
    }
    auto tail = audio::RecordingTailHandle::new_standalone(rate, 1);
    post_stop_transcription({name, std::make_shared<LiveJob>(tail, rate), tail, id, /*overflowed=*/true});
  });
}

// A recording the index never heard of: mended, listed like a stopped one, and sealed.
void recover_unlisted(const std::string& name) {
  const fs::path path = recordings_folder() / name;
  core::Result<audio::RepairedWav> repaired = core::Err(std::string());
  {
    const auto mu = file_lock(payload_label(name));
    std::lock_guard lock(*mu);
    repaired = audio::repair_wav_sizes(path);
  }
  if (!repaired) {
    runtime::log_line("[kobu] couldn't recover recording " + name + ": " + repaired.error());
    return;
  }
  if (repaired->data_bytes == 0) {
    remove_file(name);
    runtime::log_line("[kobu] removed recording " + name + ": it holds no audio");
    return;
  }
  const auto created = created_ts_of(name);
  if (!created) return;
  const auto duration = static_cast<std::uint32_t>(std::lround(repaired->duration_secs()));
  bool saved = false;
  const auto item = list_finished_recording(*created, duration, name, saved);
  if (!item) {
    runtime::log_line("[kobu] couldn't recover recording " + name + ": no recording id is left");
    return;
  }
  runtime::log_line("[kobu] recovered recording " + name + " (" + std::to_string(duration) + " s)");
  // Unsaved, it stays plain like any stopped recording whose index could not be saved.
  if (!saved) return;
  const auto h = hooks();
  if (h.transcription_enabled && h.transcription_enabled())
    transcribe_then_seal(item->id, name, repaired->format.sample_rate);
  else
    (void)encrypt_recording_file(item->id, name, false);
}

// Whether the index on disk is one this start read as it is: only then does a sealed file that
// no item names belong to nobody. An index that did not parse was put aside and may still name it.
bool index_read_as_stored() {
  auto& slot = hub::recordings_slot();
  return core::storage::store_file_reads_whole<RecordingStore>(slot.path(), slot.label());
}

}  // namespace

void recover_at_startup() {
  auto& slot = hub::recordings_slot();
  // Without the index or the key, which files are listed, and sealing them, cannot be known.
  if (!slot.filled() || core::crypto::is_locked(slot.label()) || !core::crypto::current_key()) return;
  const fs::path folder = recordings_folder();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;

  const auto listed = slot.with([](RecordingStore& s) {
                            std::map<std::string, std::uint64_t> names;
                            for (const auto& item : s.items) names.emplace(item.file_name, item.id);
                            return names;
                          }).value_or(std::map<std::string, std::uint64_t>{});

  std::vector<std::string> names;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (!core::recordings::is_recording_file_name(name) || it->is_symlink(type_ec) || !it->is_regular_file(type_ec))
      continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  const bool index_whole = index_read_as_stored();

  for (const auto& name : names) {
    const FileKind kind = kind_of(folder / name);
    if (const auto found = listed.find(name); found != listed.end()) {
      if (kind == FileKind::PlainWav && encrypt_recording_file(found->second, name, false))
        runtime::log_line("[kobu] sealed recording " + name + " left in the clear");
    } else if (kind == FileKind::Sealed && index_whole) {
      // A removal saves the index before it deletes the file: this one was already removed.
      remove_file(name);
      runtime::log_line("[kobu] removed recording " + name + ": no item names it");
    } else if (kind == FileKind::PlainWav) {
      recover_unlisted(name);
    }
  }
}

}  // namespace tavlo::app::recordings
