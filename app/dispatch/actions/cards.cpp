/*
 * Holds one pending value per card kind in slots kept by the runtime, so a staged snippet,
 * dictionary entry or reminder waits between the voice command and the overlay's answer. Staging
 * stores the value, emits the card's event to the overlay with the same fields, then focuses the
 * overlay. Confirm and discard both begin by taking the slot's value, so either one empties it and
 * a second call finds nothing. Confirm then trims the card's values and writes them to the hub
 * store; a note skips the slot and is saved empty at once.
 */
#include "app/dispatch/actions/cards.h"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/base/events.h"
#include "app/dispatch/voice_actions.h"
#include "app/settings/settings_hooks.h"
#include "app/hub/dictionary.h"
#include "app/hub/notes.h"
#include "app/hub/snippets.h"
#include "app/hub/tasks.h"
#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"
#include "core/text/ascii.h"
#include "core/json/json.h"
#include "core/reminder_time/reminder_time.h"
#include "core/text/unicode.h"

namespace tavlo::app::dispatch {

using core::json::Json;
using hotkey::imp::tr;

namespace {

// The trigger is empty when staged; the user types it on the card.
struct PendingSnippet {
  std::string trigger;
  std::string expansion;
};
struct PendingDictionaryEntry {
  std::string mishear;
  std::string correct;
};
// The due time is on the same clock as the now_unix given to staging, kept unsigned.
struct PendingReminder {
  std::string text;
  std::uint64_t due_ts = 0;
};

// One pending card of one kind; its lock is held only while the value is swapped.
template <class T>
class PendingSlot {
 public:
  // Replaces any value already held, so the newer card wins.
  void stage(T value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
  }
  // Empties the slot and returns what it held, so of two overlapping answers only one receives the
  // value.
  std::optional<T> take() {
    std::lock_guard lock(mu_);
    return std::exchange(value_, std::nullopt);
  }

 private:
  std::mutex mu_;
  std::optional<T> value_;
};

struct PendingCards {
  PendingSlot<PendingSnippet> snippet;
  PendingSlot<PendingDictionaryEntry> dictionary;
  PendingSlot<PendingReminder> reminder;
};

// Every slot is reached through the runtime's PendingCards part by this one accessor.
PendingCards& pending() { return *runtime::part<PendingCards>(); }

// Copied into an owned string so the result does not depend on the argument's storage.
std::string trimmed(const std::string& text) { return std::string(core::text::trim(text)); }

}  // namespace

void stage_snippet(base::EventSink& app, const std::string& text) {
  // Staged as an empty trigger with the text as expansion, matching the fields the card first
  // shows.
  pending().snippet.stage({"", text});
  (void)app.emit(base::Window::Overlay, event::kSnippetConfirm, Json{{"trigger", ""}, {"expansion", text}});
  overlay_window();
}

void stage_dictionary_entry(base::EventSink& app, const std::string& text) {
  // The text fills both fields; the user corrects one of them on the card.
  pending().dictionary.stage({text, text});
  (void)app.emit(base::Window::Overlay, event::kDictionaryConfirm, Json{{"mishear", text}, {"correct", text}});
  overlay_window();
}

void stage_reminder(base::EventSink& app, const std::string& text, std::uint64_t now_unix,
                    std::int32_t tz_offset_minutes) {
  // The parser works on a signed clock, so now is cast to signed here and the result is checked
  // before going back to unsigned.
  const auto parsed = core::reminder_time::parse_reminder(text, static_cast<std::int64_t>(now_unix), tz_offset_minutes);
  // A moment before 1970 has no place in a reminder's unsigned due time.
  if (!parsed || parsed->due < 0) {
    status_text(app,
                tr("Error: Couldn't catch a time — try again",
                   "Error: no se detectó una hora — inténtalo de nuevo"),
                false);
    return;
  }
  // After the check due is zero or more, so the cast keeps its value.
  const auto due = static_cast<std::uint64_t>(parsed->due);
  pending().reminder.stage({parsed->text, due});
  (void)app.emit(base::Window::Overlay, event::kReminderConfirm, Json{{"text", parsed->text}, {"due_ts", due}});
  overlay_window();
}

void stage_note(base::EventSink& app) {
  // The empty note is saved before the card is shown, so the card edits a note that already
  // exists.
  const auto note = notes::add_note_and_save("");
  if (!note) {
    runtime::log_line("[kobu] add note: store not initialized");
    status_text(app, tr("Error: couldn't create note", "Error: no se pudo crear la nota"), false);
    return;
  }
  (void)app.emit(base::Window::Overlay, event::kNoteConfirm, note->to_json());
  overlay_window();
}

bool confirm_pending_snippet(const std::string& trigger, const std::string& expansion) {
  // The slot is emptied before the trigger is checked, so a blank trigger still uses up the staged
  // card.
  if (!pending().snippet.take()) return false;
  const std::string key = trimmed(trigger);
  if (key.empty()) return false;
  // A store that start-up never filled takes nothing: answering true would tell the user a
  // snippet was kept that is nowhere.
  return snippets::upsert_snippet(key, trimmed(expansion));
}

bool discard_pending_snippet() { return pending().snippet.take().has_value(); }

bool confirm_pending_dictionary_entry(const std::string& mishear, const std::string& correct) {
  if (!pending().dictionary.take()) return false;
  const std::string right = trimmed(correct);
  if (right.empty()) return false;
  const std::string heard = trimmed(mishear);
  std::vector<std::string> misheard;
  // The heard spelling is kept as an alternate only when present and different beyond ASCII case:
  // "Paris" against "paris" keeps none, while "teh" against "the" keeps "teh".
  if (!heard.empty() && !core::text::eq_ignore_ascii_case(heard, right)) misheard.push_back(heard);
  return dictionary::upsert_entry(right, misheard);
}

bool discard_pending_dictionary_entry() { return pending().dictionary.take().has_value(); }

bool confirm_pending_reminder(const std::string& text, std::uint64_t due_ts) {
  if (!pending().reminder.take()) return false;
  const std::string what = trimmed(text);
  if (what.empty()) return false;
  // The time is read once, before the store is locked, and used as the new task's creation time.
  const std::uint64_t now = runtime::unix_now();
  // A task whose save failed is taken back and the card answers false (the writer records the
  // storage issue).
  const bool added = hub::tasks_slot().mutate([&](core::tasks::TaskStore& store) {
    const auto task = tasks::add_task_entry(store, what, now);
    if (!task) return false;
    (void)store.set_due(task->id, due_ts);
    return true;
  });
  if (!added) return false;
  // A due time already past shows at once.
  tasks::run_reminder_hook();
  return true;
}

bool discard_pending_reminder() { return pending().reminder.take().has_value(); }

}  // namespace tavlo::app::dispatch
