/*
 * One in-memory desktop behind seven platform interfaces, with all state guarded by a single mutex
 * mu_ and one condition variable cv_ for the tap handshake. A test's key goes first through
 * deliver_to_tap, which queues it for the thread inside run() and blocks until that thread has
 * passed it to the tap callback; only then is it applied to the front application's field.
 * Synthetic posts skip the tap and reach a field only while trusted. Copy shortcuts and pasteboard
 * writes share one clip state and change count, while PRIMARY keeps its own text and count behind
 * the nested Primary adapter.
 */
#include "platform/fake/simulated_desktop.h"

#include <algorithm>
#include <utility>

#include "core/text/unicode.h"
#include "platform/fake/table_keyboard_layout.h"

namespace tavlo::platform {
namespace {

// The flag bits a modifier key sets: its own side bit and the shared bit of its kind.
struct ModifierBits {
  KeyFlags side = 0;
  KeyFlags kind = 0;
  // Checked on release: the shared bit clears only when this bit is clear too. Fn and Caps Lock
  // have no sides, so their side bits are zero.
  KeyFlags other_side = 0;
};

// nullopt for every non-modifier key, which press and release use to tell modifiers from ordinary
// keys.
std::optional<ModifierBits> modifier_bits(KeyCode code) {
  switch (code) {
    case key::kLeftShift: return ModifierBits{flag::kLeftShiftKey, flag::kShift, flag::kRightShiftKey};
    case key::kRightShift: return ModifierBits{flag::kRightShiftKey, flag::kShift, flag::kLeftShiftKey};
    case key::kLeftControl: return ModifierBits{flag::kLeftControlKey, flag::kControl, flag::kRightControlKey};
    case key::kRightControl: return ModifierBits{flag::kRightControlKey, flag::kControl, flag::kLeftControlKey};
    case key::kLeftOption: return ModifierBits{flag::kLeftOptionKey, flag::kOption, flag::kRightOptionKey};
    case key::kRightOption: return ModifierBits{flag::kRightOptionKey, flag::kOption, flag::kLeftOptionKey};
    case key::kLeftCommand: return ModifierBits{flag::kLeftCommandKey, flag::kCommand, flag::kRightCommandKey};
    case key::kRightCommand: return ModifierBits{flag::kRightCommandKey, flag::kCommand, flag::kLeftCommandKey};
    case key::kFn: return ModifierBits{0, flag::kSecondaryFn, 0};
    case key::kCapsLock: return ModifierBits{0, flag::kCapsLock, 0};
    default: return std::nullopt;
  }
}

// Joins a high surrogate followed by a low one into one code point, e.g. 0xD83D 0xDE00 gives (0x3D
// << 10) + 0x200 + 0x10000 = 0x1F600; any other unit, an unpaired surrogate included, is copied as
// it stands.
std::u32string from_utf16(const std::u16string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

constexpr std::chrono::seconds kDeliveryTimeout{10};

}  // namespace

// A US ANSI table layout is installed so typed keys give text without setup.
SimulatedDesktop::SimulatedDesktop()
    : layout_(std::make_shared<TableKeyboardLayout>(TableKeyboardLayout::us_ansi())) {}

SimulatedDesktop::~SimulatedDesktop() = default;

// ---------------------------------------------------------------- key tap

core::Status SimulatedDesktop::create(KeyCallback on_event) {
  std::lock_guard lock(mu_);
  // While failing, neither the callback nor tap_created_ changes.
  if (tap_fails_) return core::Err("the simulated desktop refused the key tap");
  tap_callback_ = std::move(on_event);
  tap_created_ = true;
  return {};
}

void SimulatedDesktop::enable() {
  std::lock_guard lock(mu_);
  ++tap_enables_;
}

void SimulatedDesktop::run() {
  std::unique_lock lock(mu_);
  // Marked running and notified before the first wait, so wait_for_tap returns as soon as this
  // thread is ready.
  tap_running_ = true;
  cv_.notify_all();
  for (;;) {
    // Wakes for a queued event or a close; after a close it keeps draining and breaks only on an
    // empty queue, so events queued before close_tap are still delivered.
    cv_.wait(lock, [&] { return !tap_queue_.empty() || tap_closed_; });
    if (tap_queue_.empty()) break;
    auto [ticket, event] = tap_queue_.front();
    tap_queue_.pop_front();
    // The callback is copied and the lock dropped around the call, so the callback may call back
    // into the desktop without deadlocking on mu_.
    KeyCallback callback = tap_callback_;
    lock.unlock();
    if (callback) callback(event);
    lock.lock();
    // Set only after the callback returns, which is what makes press and release return after the
    // callback has finished with the event.
    tap_delivered_ = ticket;
    cv_.notify_all();
  }
  tap_running_ = false;
  // Closed for good: what the callback holds goes now, not with the desktop.
  tap_callback_ = nullptr;
  cv_.notify_all();
}

bool SimulatedDesktop::deliver_to_tap(const KeyEvent& event) {
  std::unique_lock lock(mu_);
  if (!tap_created_ || tap_closed_) return false;
  // Tickets count up from 1 in queue order, so tap_delivered_ >= ticket means this event has been
  // through the callback.
  const std::uint64_t ticket = ++tap_queued_;
  tap_queue_.emplace_back(ticket, event);
  cv_.notify_all();
  // With no thread in run() this waits the full kDeliveryTimeout and returns false, leaving the
  // event queued for a later run().
  return cv_.wait_for(lock, kDeliveryTimeout, [&] { return tap_delivered_ >= ticket; });
}

bool SimulatedDesktop::wait_for_tap(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return tap_created_ && tap_running_; });
}

void SimulatedDesktop::close_tap() {
  std::lock_guard lock(mu_);
  tap_closed_ = true;
  // A running tap lets go of its callback once the queued events are delivered.
  if (!tap_running_) tap_callback_ = nullptr;
  cv_.notify_all();
}

void SimulatedDesktop::fail_tap_creation(bool fail) {
  std::lock_guard lock(mu_);
  tap_fails_ = fail;
}

int SimulatedDesktop::tap_enables() const {
  std::lock_guard lock(mu_);
  return tap_enables_;
}

bool SimulatedDesktop::press(KeyCode key_code) {
  // Modifier keys change only held_flags_ and reach the tap as flags-changed events; they never
  // reach a field.
  if (const auto bits = modifier_bits(key_code)) {
    KeyFlags flags;
    {
      std::lock_guard lock(mu_);
      if (key_code == key::kCapsLock) {
        // Caps Lock toggles on each press rather than being held, so two presses turn it on and
        // off again.
        held_flags_ ^= flag::kCapsLock;
      } else {
        held_flags_ |= bits->side | bits->kind;
      }
      flags = held_flags_;
    }
    return deliver_to_tap({KeyEventType::FlagsChanged, key_code, flags});
  }
  KeyFlags flags;
  {
    std::lock_guard lock(mu_);
    flags = held_flags_;
  }
  // The tap sees the key-down before the field changes; the field gets the key even when no tap
  // ran and seen is false.
  const bool seen = deliver_to_tap({KeyEventType::KeyDown, key_code, flags});
  std::lock_guard lock(mu_);
  // Uses the flag snapshot sent to the tap, so the field sees the same modifiers the callback saw.
  apply_key_locked(std::nullopt, key_code, flags);
  return seen;
}

bool SimulatedDesktop::release(KeyCode key_code) {
  const auto bits = modifier_bits(key_code);
  if (!bits) return true;  // the tap listens to key-downs and modifier changes only
  // Caps Lock was toggled on press, so its release sends nothing.
  if (key_code == key::kCapsLock) return true;
  KeyFlags flags;
  {
    std::lock_guard lock(mu_);
    // With both Shifts held, releasing Left Shift clears kLeftShiftKey but keeps kShift because
    // kRightShiftKey is still set; Fn has side 0, so its bit always clears.
    held_flags_ &= ~bits->side;
    // The shared bit stays while the key of the other side is still held.
    if (bits->side == 0 || (held_flags_ & bits->other_side) == 0) held_flags_ &= ~bits->kind;
    flags = held_flags_;
  }
  return deliver_to_tap({KeyEventType::FlagsChanged, key_code, flags});
}

bool SimulatedDesktop::tap(KeyCode key_code) {
  const bool down = press(key_code);
  const bool up = release(key_code);
  // Both halves always run, even when the press was not seen.
  return down && up;
}

// Changes no held flags or fields; only the tap sees the event.
bool SimulatedDesktop::play(const KeyEvent& event) { return deliver_to_tap(event); }

// ---------------------------------------------------------------- keys into fields

SimulatedDesktop::App* SimulatedDesktop::app_locked(std::optional<ProcessId> pid) {
  // No pid means the front application; nullptr when none is in front or the pid is unknown.
  // Callers hold mu_.
  if (!pid) pid = frontmost_;
  if (!pid) return nullptr;
  const auto it = apps_.find(*pid);
  return it == apps_.end() ? nullptr : &it->second;
}

const SimulatedDesktop::App* SimulatedDesktop::app_locked(std::optional<ProcessId> pid) const {
  return const_cast<SimulatedDesktop*>(this)->app_locked(pid);
}

void SimulatedDesktop::edit(Field& field, std::u32string_view insert) {
  // The snapshot has an empty undo list, so undo entries never nest.
  Field before{field.text, field.sel_start, field.sel_end, {}};
  field.undo.push_back(std::move(before));
  // Replaces the selection and puts the caret after the insert: "abc" with [1,2) selected and "XY"
  // inserted gives "aXYc", caret at 3.
  field.text.replace(field.sel_start, field.sel_end - field.sel_start, insert);
  field.sel_start = field.sel_end = field.sel_start + insert.size();
}

void SimulatedDesktop::erase_back(Field& field) {
  // A bare caret first widens to the character before it, so erasing goes through edit and leaves
  // an undo entry; at position 0 nothing happens.
  if (field.sel_start == field.sel_end) {
    if (field.sel_start == 0) return;
    --field.sel_start;
  }
  edit(field, U"");
}

std::u32string SimulatedDesktop::typed_locked(KeyCode key_code, KeyFlags flags) const {
  if (!layout_) return {};
  const auto typed = layout_->translate(key_code);
  if (!typed || typed->empty()) return {};
  std::u32string text = from_utf16(*typed);
  // Only the first character is checked: control characters other than tab, and DEL, type nothing.
  if (text.empty() || (text[0] < 0x20 && text[0] != U'\t') || text[0] == 0x7F) return {};
  // The layout is asked without modifiers, so Shift and Caps Lock only upper-case a to z; a digit
  // key stays a digit.
  if ((flags & (flag::kShift | flag::kCapsLock)) != 0) {
    for (auto& c : text)
      if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  }
  return text;
}

void SimulatedDesktop::apply_terminal_key_locked(App& app, KeyCode key_code, KeyFlags flags) {
  // The program reads at the end of the field; a selection is only on the screen.
  Field& field = app.field;
  // Command and Control act alike here, so a Command+letter post reaches the program as a control
  // character too.
  const bool control = (flags & (flag::kCommand | flag::kControl)) != 0;
  const bool shift = (flags & flag::kShift) != 0;
  // Shift+Help appends PRIMARY; with no owner it adds nothing.
  if (key_code == key::kHelp && shift && !control) {
    if (primary_text_) field.text += core::text::decode(*primary_text_);
    return;
  }
  if (control && shift) {
    // A PrimaryOnly terminal drops every Control-Shift key.
    if (app.terminal != TerminalKeys::ClipboardWithShift) return;
    if (key_code == key::kV && clip_ == Clip::Text) field.text += core::text::decode(clip_text_);
    // Copying takes the on-screen selection even though typing goes to the end.
    if (key_code == key::kC && field.sel_start != field.sel_end) {
      clip_ = Clip::Text;
      clip_text_ = core::text::encode(
          std::u32string_view(field.text).substr(field.sel_start, field.sel_end - field.sel_start));
      ++change_count_;
    }
    return;
  }
  if (control) {
    const std::u32string letter = typed_locked(key_code, 0);
    // Maps a to z onto 1 to 26 from the unshifted character, e.g. v (0x76) gives 0x76 - 0x61 + 1 =
    // 0x16; other keys are dropped.
    if (letter.size() == 1 && letter[0] >= U'a' && letter[0] <= U'z') field.text.push_back(letter[0] - U'a' + 1);
    return;
  }
  if ((flags & flag::kOption) != 0) return;
  switch (key_code) {
    case key::kDelete:
      // Delete and Return act at the end of the text, whatever the selection.
      if (!field.text.empty()) field.text.pop_back();
      return;
    case key::kReturn: field.text += U"\n"; return;
    default: break;
  }
  field.text += typed_locked(key_code, flags);
}

void SimulatedDesktop::apply_key_locked(std::optional<ProcessId> target, KeyCode key_code,
                                        KeyFlags flags) {
  App* app = app_locked(target);
  // Keys aimed at a missing application, or one without a field, are dropped.
  if (app == nullptr || !app->has_field) return;
  if (app->terminal) {
    apply_terminal_key_locked(*app, key_code, flags);
    return;
  }
  Field& field = app->field;
  // Only V, C and Z act with Command; any other Command key is swallowed rather than typed.
  if ((flags & flag::kCommand) != 0) {
    if (key_code == key::kV) {
      // Goes through edit, so a paste can be undone; an image or empty pasteboard pastes nothing.
      if (clip_ == Clip::Text) edit(field, core::text::decode(clip_text_));
    } else if (key_code == key::kC) {
      // An empty selection copies nothing and leaves the change count alone.
      if (field.sel_start != field.sel_end) {
        clip_ = Clip::Text;
        clip_text_ = core::text::encode(
            std::u32string_view(field.text).substr(field.sel_start, field.sel_end - field.sel_start));
        ++change_count_;
      }
    } else if (key_code == key::kZ) {
      // Restores text and selection and drops the snapshot; the undo itself is not recorded, so
      // there is no redo.
      if (!field.undo.empty()) {
        Field before = std::move(field.undo.back());
        field.undo.pop_back();
        field.text = std::move(before.text);
        field.sel_start = before.sel_start;
        field.sel_end = before.sel_end;
      }
    }
    return;
  }
  // Control or Option without Command types nothing.
  if ((flags & (flag::kControl | flag::kOption)) != 0) return;
  switch (key_code) {
    case key::kDelete: erase_back(field); return;
    case key::kReturn: edit(field, U"\n"); return;
    case key::kEscape: return;
    default: break;
  }
  const std::u32string text = typed_locked(key_code, flags);
  if (!text.empty()) edit(field, text);
}

// ---------------------------------------------------------------- key synthesis

core::Status SimulatedDesktop::post_key(KeyCode key_code, bool down, KeyFlags flags) {
  std::lock_guard lock(mu_);
  // Every post is recorded, key-ups and untrusted ones included; only trusted key-downs reach a
  // field.
  posted_.push_back({key_code, down, flags, std::nullopt});
  if (trusted_ && down) apply_key_locked(std::nullopt, key_code, flags);
  return {};
}

core::Status SimulatedDesktop::post_key_to_pid(ProcessId pid, KeyCode key_code, bool down,
                                               KeyFlags flags) {
  std::lock_guard lock(mu_);
  posted_.push_back({key_code, down, flags, pid});
  // Reaches that application's field whether or not it is in front; an unknown pid reaches
  // nothing.
  if (trusted_ && down && apps_.count(pid) != 0) apply_key_locked(pid, key_code, flags);
  return {};
}

std::vector<SimulatedDesktop::PostedKey> SimulatedDesktop::posted_keys() const {
  std::lock_guard lock(mu_);
  return posted_;
}

void SimulatedDesktop::clear_posted_keys() {
  std::lock_guard lock(mu_);
  posted_.clear();
}

// ---------------------------------------------------------------- pasteboard

core::Result<std::optional<std::string>> SimulatedDesktop::read_text() {
  std::lock_guard lock(mu_);
  // An injected error takes precedence over the content.
  if (pasteboard_error_) return core::Err(*pasteboard_error_);
  // An image or empty pasteboard reads as success with no text, not as an error.
  if (clip_ != Clip::Text) return std::optional<std::string>();
  return std::optional<std::string>(clip_text_);
}

core::Status SimulatedDesktop::write_text(const std::string& text) {
  std::lock_guard lock(mu_);
  if (pasteboard_error_) return core::Err(*pasteboard_error_);
  clip_ = Clip::Text;
  clip_text_ = text;
  // Raised on every write, even of unchanged text.
  ++change_count_;
  return {};
}

core::Result<std::int64_t> SimulatedDesktop::change_count() {
  std::lock_guard lock(mu_);
  if (pasteboard_error_) return core::Err(*pasteboard_error_);
  return change_count_;
}

// The test-side setters ignore fail_pasteboard, so content can be staged while failures are on.
void SimulatedDesktop::set_pasteboard_text(const std::string& text) {
  std::lock_guard lock(mu_);
  clip_ = Clip::Text;
  clip_text_ = text;
  ++change_count_;
}

void SimulatedDesktop::set_pasteboard_image() {
  std::lock_guard lock(mu_);
  clip_ = Clip::Image;
  clip_text_.clear();
  ++change_count_;
}

std::optional<std::string> SimulatedDesktop::pasteboard_text() const {
  std::lock_guard lock(mu_);
  if (clip_ != Clip::Text) return std::nullopt;
  return clip_text_;
}

std::int64_t SimulatedDesktop::pasteboard_change_count() const {
  std::lock_guard lock(mu_);
  return change_count_;
}

void SimulatedDesktop::fail_pasteboard(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  pasteboard_error_ = std::move(error);
}

// PRIMARY calls never fail and ignore fail_pasteboard.
core::Result<std::optional<std::string>> SimulatedDesktop::Primary::read_text() { return desktop_.primary_text(); }

core::Status SimulatedDesktop::Primary::write_text(const std::string& text) {
  desktop_.set_primary_text(text);
  return {};
}

core::Result<std::int64_t> SimulatedDesktop::Primary::change_count() {
  // Takes the desktop's mutex, since select also raises primary_change_count_.
  std::lock_guard lock(desktop_.mu_);
  return desktop_.primary_change_count_;
}

std::shared_ptr<Pasteboard> SimulatedDesktop::primary_selection(const std::shared_ptr<SimulatedDesktop>& desktop) {
  // Aliasing constructor: shares ownership of the whole desktop while pointing at primary_, so the
  // desktop outlives every holder of this pasteboard.
  return std::shared_ptr<Pasteboard>(desktop, &desktop->primary_);
}

void SimulatedDesktop::set_primary_text(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  primary_text_ = std::move(text);
  // Raised even for the same text or none, so readers see every change of owner.
  ++primary_change_count_;
}

std::optional<std::string> SimulatedDesktop::primary_text() const {
  std::lock_guard lock(mu_);
  return primary_text_;
}

// ---------------------------------------------------------------- workspace

std::optional<RunningApp> SimulatedDesktop::frontmost_app() {
  std::lock_guard lock(mu_);
  const App* app = app_locked(std::nullopt);
  if (app == nullptr) return std::nullopt;
  return app->info;
}

std::vector<RunningApp> SimulatedDesktop::running_apps() {
  std::lock_guard lock(mu_);
  std::vector<RunningApp> out;
  // Ordered by pid, which is the order applications were added, since pids only grow.
  for (const auto& [pid, app] : apps_) out.push_back(app.info);
  return out;
}

core::Status SimulatedDesktop::activate(ProcessId pid) {
  std::lock_guard lock(mu_);
  const auto it = apps_.find(pid);
  if (it == apps_.end()) return core::Err("no running application with process id " + std::to_string(pid));
  // Unhides, counts and brings to front; activating the front application still counts.
  it->second.hidden = false;
  ++it->second.activations;
  frontmost_ = pid;
  return {};
}

ProcessId SimulatedDesktop::add_app(std::optional<std::string> bundle_id, std::string name,
                                    bool with_field) {
  std::lock_guard lock(mu_);
  // Pids start at 1001 and are never reused.
  const ProcessId pid = next_pid_++;
  App app;
  app.info = RunningApp{pid, std::move(bundle_id), std::move(name), true, std::nullopt};
  app.has_field = with_field;
  apps_.emplace(pid, std::move(app));
  // Only the first application comes to the front by itself; later ones stay behind until activate
  // or set_frontmost.
  if (!frontmost_) frontmost_ = pid;
  return pid;
}

ProcessId SimulatedDesktop::add_terminal(std::string instance, std::string window_class,
                                         TerminalKeys keys) {
  // add_app takes mu_ itself, so the lock is taken only after it returns; the window class serves
  // as both bundle id and name.
  const ProcessId pid = add_app(window_class, window_class);
  std::lock_guard lock(mu_);
  App& app = apps_.at(pid);
  app.info.instance = std::move(instance);
  app.terminal = keys;
  return pid;
}

void SimulatedDesktop::set_frontmost(std::optional<ProcessId> pid) {
  std::lock_guard lock(mu_);
  // nullopt leaves nothing in front, so the user's keys and unaddressed posts reach no field.
  frontmost_ = pid;
}

int SimulatedDesktop::activations(ProcessId pid) const {
  std::lock_guard lock(mu_);
  const App* app = app_locked(pid);
  return app == nullptr ? 0 : app->activations;
}

std::string SimulatedDesktop::field_text(std::optional<ProcessId> pid) const {
  std::lock_guard lock(mu_);
  const App* app = app_locked(pid);
  if (app == nullptr || !app->has_field) return {};
  return core::text::encode(app->field.text);
}

void SimulatedDesktop::set_field_text(ProcessId pid, const std::string& text) {
  std::lock_guard lock(mu_);
  App* app = app_locked(pid);
  if (app == nullptr) return;
  // Replaces the whole field, dropping its undo history, with the caret at the end.
  app->field = Field{core::text::decode(text), 0, 0, {}};
  app->field.sel_start = app->field.sel_end = app->field.text.size();
}

void SimulatedDesktop::select(ProcessId pid, std::size_t start, std::size_t end) {
  std::lock_guard lock(mu_);
  App* app = app_locked(pid);
  if (app == nullptr) return;
  const std::size_t size = app->field.text.size();
  // Clamps to the text: with 5 characters, select(pid, 7, 3) gives end 5 and start 3, a caret at
  // 3.
  end = std::min(end, size);
  start = std::min(start, end);
  app->field.sel_start = start;
  app->field.sel_end = end;
  // Only a non-empty selection takes PRIMARY; placing a caret leaves it as it was.
  if (start < end) {
    primary_text_ = core::text::encode(std::u32string_view(app->field.text).substr(start, end - start));
    ++primary_change_count_;
  }
}

// ---------------------------------------------------------------- trust, focus, layout

bool SimulatedDesktop::is_trusted() {
  std::lock_guard lock(mu_);
  return trusted_;
}

bool SimulatedDesktop::is_trusted_with_prompt() {
  std::lock_guard lock(mu_);
  // Never prompts; it answers as is_trusted does.
  return trusted_;
}

void SimulatedDesktop::set_trusted(bool trusted) {
  std::lock_guard lock(mu_);
  trusted_ = trusted;
}

std::optional<std::string> SimulatedDesktop::focused_value(ProcessId pid) {
  std::lock_guard lock(mu_);
  const App* app = app_locked(pid);
  if (app == nullptr || !app->has_field) return std::nullopt;
  // An application without a field reads as nullopt rather than empty text; trust plays no part.
  return core::text::encode(app->field.text);
}

std::shared_ptr<const KeyboardLayout> SimulatedDesktop::capture_current_layout() {
  std::lock_guard lock(mu_);
  // Hands out the shared pointer, so a holder keeps its layout after set_keyboard_layout swaps in
  // another.
  return layout_;
}

void SimulatedDesktop::set_keyboard_layout(std::shared_ptr<const KeyboardLayout> layout) {
  std::lock_guard lock(mu_);
  layout_ = std::move(layout);
}

}  // namespace tavlo::platform
