// Long-form recordings: the audio files under recordings/ and their index, recordings.json.
// A file is written plain while it records and is replaced by its encrypted payload at stop,
// after the post-stop transcription, or the first time it is read. This header offers what
// every recording operation shares (payload labels, per-file locks, the ids whose file must stay
// plain for now, the hooks start-up fills), the store operations behind the hub's commands,
// the lifecycle (start, stop, status) and the expiry's reset.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/bridge/registry/registry.h"
#include "core/crypto/container.h"
#include "core/json/json.h"
#include "core/recordings/recording_store.h"
#include "core/result.h"

namespace tavlo::app::recordings {

// What this module needs from the settings and the controller, filled once by start-up. A hook
// that is still empty reads as: no maximum age, transcription off, no event. (The speech engine,
// its decode lock and the language are the engines' and the settings' own, read directly.)
struct RecordingHooks {
  std::function<std::optional<std::uint64_t>()> max_age;
  std::function<bool()> transcription_enabled;
  std::function<void(std::uint64_t)> transcript_ready;
};

// Each hook is taken the first time it is given; later ones are ignored.
void set_hooks(RecordingHooks hooks);
// The hooks as registered now (copies; empty ones stay empty).
RecordingHooks hooks();
std::optional<std::uint64_t> max_age();

// --- files ---

// data_dir/recordings.
std::filesystem::path recordings_folder();
// "recording/" and the file name without any trailing ".wav": recording-5.wav.wav gives
// recording/recording-5.
std::string payload_label(std::string_view file_name);
// The lock of one payload label; made on first use and kept for the life of the process.
std::shared_ptr<std::mutex> file_lock(std::string_view label);

// Ids whose item was added but never saved: their files stay plain until a save succeeds.
void add_unsaved_id(std::uint64_t id);
bool is_unsaved_id(std::uint64_t id);
// Ids whose file the post-stop transcription encrypts, not the stop.
void add_deferred_encryption(std::uint64_t id);
bool is_deferred_encryption(std::uint64_t id);
void clear_deferred_encryption(std::uint64_t id);

// Saves `store` (the slot's, its lock held by the caller); a success empties the unsaved ids.
bool save_store(const core::recordings::RecordingStore& store);
// retry_storage_issue for "recordings".
core::Status persist_store();

// Lists a finished recording's file as a new item and saves the index; `saved` says whether
// that save worked (when it did not, the id joins the unsaved ones and its file stays plain).
// None when the index is not loaded, and, with a storage issue, when no id is left in it: another
// item would share the largest id, and one removal would delete both.
std::optional<core::recordings::RecordingItem> list_finished_recording(std::uint64_t created_ts,
                                                                      std::uint32_t duration_secs,
                                                                      const std::string& file_name, bool& saved);

std::optional<std::filesystem::path> recording_file_path(std::uint64_t id);
void mark_file_encrypted(std::uint64_t id);
// Replaces the plain file by its encrypted payload; whether that worked. With
// `clear_deferred`, the id leaves the deferred set whatever the outcome.
bool encrypt_recording_file(std::uint64_t id, std::string_view file_name, bool clear_deferred);
// The recording's audio as a plain WAV; none when there is no such recording or it cannot be
// read.
std::optional<core::crypto::Bytes> recording_bytes(std::uint64_t id);

// --- the hub's store operations ---

// The items in store order, in their reply form.
core::json::Json list_recordings();
// Takes the item out, saves, and only then deletes the file; false when there is none or the
// save failed (the item then stays, at the end of the list).
bool remove_recording(std::uint64_t id);

// Writes the plain WAV where the user chooses in the runtime's save dialog (headless: none, so
// an export is a cancelled one); false when anything stops it. Runs on a blocking-pool thread.
bool export_recording(std::uint64_t id);

// --- lifecycle ---

// Serialises start, stop and reset.
std::mutex& control_lock();
// Start-up's empty active-recording slot: until it exists nothing can start.
void install_active_slot();

bool start_new_recording();
// The new recording in its reply form; none when nothing was recording.
std::optional<core::json::Json> stop_active_recording();

// Stops, lists and seals the recording that runs when the application quits, without its
// transcript; whether one ran.
bool stop_for_quit();

// Brings recordings/ in line with the index before anything can record: a listed recording
// whose file is still plain is sealed; a plain recording no item names (the process ended while
// it recorded, or before its stop was saved) gets its header mended from its length and is
// listed and sealed like a stopped one (transcribed first when transcription is on), or removed
// when it holds no audio; a sealed file no item names (a removal cut short after its index was
// saved) is deleted, unless the index did not read as stored. Nothing happens while the index
// is locked or there is no data key.
void recover_at_startup();

struct LiveStatus {
  bool active = false;
  std::optional<std::uint64_t> started_ts;
  // {"active", "started_ts"}.
  core::json::Json to_json() const;
};
LiveStatus live_status();

// reset_storage_issue for "recordings": refuses while a recording runs, deletes every recording
// file, then writes an empty index.
core::Status reset_store();

// --- transcription ---

// Words of the text joined by single spaces, in lower case: how segment texts are compared
// between passes, by recordings and by dictation alike.
std::string normalize_for_compare(std::string_view text);

// get_recordings, remove_recording, export_recording, start_recording, stop_recording,
// get_recording_status.
void register_recording_commands(bridge::CommandRegistry& registry);

}  // namespace tavlo::app::recordings
