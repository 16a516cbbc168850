// SimulatedDesktop: a whole desktop in memory, so the dictation road runs without a display.
// It is at once the key tap, key synthesis, the pasteboard, the workspace, the trust check,
// the focused-value reader and the keyboard-layout source, all sharing one state:
//
//  - running applications, one of them in front, each with one focused text field (text and a
//    selection, counted in characters);
//  - a pasteboard holding text, an image or nothing, with a change count;
//  - keys reach the field of the application in front, whether a test plays them as the user
//    or the application posts them: Command+V inserts the pasteboard text, Command+C copies the
//    selection (raising the change count), Command+Z undoes the last edit, Delete erases,
//    Return inserts a line break, other keys type what the layout gives them. (Command is the
//    shortcut modifier of the seam; the real desktop layer sends it as Control.)
//  - the PRIMARY selection of X, which a selection made with select() fills, as X toolkits do;
//  - terminals: the program inside gets what is typed at the end of the field, and Control (or
//    Command) with a letter reaches it as that control character (Control-V as U+0016). Shift
//    with Help (the Insert key) pastes PRIMARY; a terminal of the clipboard kind pastes the
//    clipboard with Control-Shift-V and copies its selection with Control-Shift-C.
//
// The user's own key presses are played into the tap (on the tap's thread, as the real one
// delivers them) and then reach the field, since the tap only listens.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/focused_value.h"
#include "platform/key_synth.h"
#include "platform/key_tap.h"
#include "platform/keyboard_layout.h"
#include "platform/pasteboard.h"
#include "platform/trust.h"
#include "platform/workspace.h"

namespace tavlo::platform {

class SimulatedDesktop final : public KeyTap,
                               public KeySynth,
                               public Pasteboard,
                               public Workspace,
                               public Trust,
                               public FocusedValueReader,
                               public KeyboardLayoutSource {
 public:
  // One synthetic key as it was posted.
  struct PostedKey {
    KeyCode key_code = 0;
    bool down = false;
    KeyFlags flags = 0;
    std::optional<ProcessId> pid;  // set when posted to one application
    bool operator==(const PostedKey&) const = default;
  };

  // How a terminal pastes: Control-Shift-V and Control-Shift-C on the clipboard besides
  // Shift-Help, or Shift-Help alone.
  enum class TerminalKeys { ClipboardWithShift, PrimaryOnly };

  // Trusted, no applications, an empty pasteboard, the US layout.
  SimulatedDesktop();
  ~SimulatedDesktop() override;

  // ---- KeyTap
  core::Status create(KeyCallback on_event) override;
  void enable() override;
  void run() override;

  // ---- KeySynth (posts are recorded even when untrusted, but then reach nothing)
  core::Status post_key(KeyCode key_code, bool down, KeyFlags flags) override;
  core::Status post_key_to_pid(ProcessId pid, KeyCode key_code, bool down,
                               KeyFlags flags) override;

  // ---- Pasteboard
  core::Result<std::optional<std::string>> read_text() override;
  core::Status write_text(const std::string& text) override;
  core::Result<std::int64_t> change_count() override;

  // ---- Workspace
  std::optional<RunningApp> frontmost_app() override;
  std::vector<RunningApp> running_apps() override;
  core::Status activate(ProcessId pid) override;

  // ---- Trust
  bool is_trusted() override;
  bool is_trusted_with_prompt() override;

  // ---- FocusedValueReader
  std::optional<std::string> focused_value(ProcessId pid) override;

  // ---- KeyboardLayoutSource
  std::shared_ptr<const KeyboardLayout> capture_current_layout() override;

  // ================= what a test does =================

  // Applications. `with_field` false gives an application without a focused text element.
  // The first application added comes to the front.
  ProcessId add_app(std::optional<std::string> bundle_id, std::string name = "App",
                    bool with_field = true);
  // A terminal whose window class is (instance, window_class); comes to the front as add_app.
  ProcessId add_terminal(std::string instance, std::string window_class, TerminalKeys keys);
  void set_frontmost(std::optional<ProcessId> pid);
  int activations(ProcessId pid) const;

  // The text field of an application (of the frontmost one without a pid); empty when none.
  std::string field_text(std::optional<ProcessId> pid = std::nullopt) const;
  void set_field_text(ProcessId pid, const std::string& text);
  // Selects characters [start, end) of the field; start == end places the caret.
  void select(ProcessId pid, std::size_t start, std::size_t end);

  // The pasteboard as the user's other applications leave it.
  void set_pasteboard_text(const std::string& text);  // raises the change count
  void set_pasteboard_image();                        // raises the change count
  std::optional<std::string> pasteboard_text() const;
  std::int64_t pasteboard_change_count() const;
  // Every pasteboard call fails with `error` until called again with none.
  void fail_pasteboard(std::optional<std::string> error);

  // PRIMARY as a pasteboard of its own, living as long as the desktop.
  static std::shared_ptr<Pasteboard> primary_selection(const std::shared_ptr<SimulatedDesktop>& desktop);
  void set_primary_text(std::optional<std::string> text);  // none: no owner
  std::optional<std::string> primary_text() const;

  void set_trusted(bool trusted);

  // Makes the next create() of the tap fail.
  void fail_tap_creation(bool fail);
  int tap_enables() const;
  // Waits until the tap exists and its thread delivers events.
  bool wait_for_tap(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Ends run() (and every later one) once queued events are delivered, and lets go of the
  // tap's callback.
  void close_tap();

  // The layout that capture_current_layout hands out; null plays a system without one.
  void set_keyboard_layout(std::shared_ptr<const KeyboardLayout> layout);

  // The user's keys. A modifier key (Shift, Control, Option, Command, Fn, Caps Lock) changes
  // the modifier state and reaches the tap as a flags-changed event; any other key reaches the
  // tap as a key-down carrying the modifier state, then the field of the application in front.
  // Each call returns once the tap's callback has seen the event; false when no tap runs.
  bool press(KeyCode key_code);
  bool release(KeyCode key_code);
  bool tap(KeyCode key_code);  // press then release
  // Any event, exactly as given, into the tap (repeated flags, a disabled tap, ...).
  bool play(const KeyEvent& event);

  std::vector<PostedKey> posted_keys() const;
  void clear_posted_keys();

 private:
  struct Field {
    std::u32string text;
    std::size_t sel_start = 0;
    std::size_t sel_end = 0;
    std::vector<Field> undo;  // states before each edit, newest last
  };
  class Primary final : public Pasteboard {
   public:
    explicit Primary(SimulatedDesktop& desktop) : desktop_(desktop) {}
    core::Result<std::optional<std::string>> read_text() override;
    core::Status write_text(const std::string& text) override;
    core::Result<std::int64_t> change_count() override;

   private:
    SimulatedDesktop& desktop_;
  };
  struct App {
    RunningApp info;
    std::optional<TerminalKeys> terminal;
    bool has_field = true;
    bool hidden = false;
    int activations = 0;
    Field field;
  };
  enum class Clip { Empty, Text, Image };

  bool deliver_to_tap(const KeyEvent& event);
  void apply_key_locked(std::optional<ProcessId> target, KeyCode key_code, KeyFlags flags);
  App* app_locked(std::optional<ProcessId> pid);
  const App* app_locked(std::optional<ProcessId> pid) const;
  static void edit(Field& field, std::u32string_view insert);
  static void erase_back(Field& field);
  void apply_terminal_key_locked(App& app, KeyCode key_code, KeyFlags flags);
  // What the key types with these flags in the layout; empty for nothing or a control character.
  std::u32string typed_locked(KeyCode key_code, KeyFlags flags) const;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;

  std::map<ProcessId, App> apps_;
  std::optional<ProcessId> frontmost_;
  ProcessId next_pid_ = 1001;

  Clip clip_ = Clip::Empty;
  std::string clip_text_;
  std::int64_t change_count_ = 0;
  std::optional<std::string> pasteboard_error_;

  std::optional<std::string> primary_text_;
  std::int64_t primary_change_count_ = 0;
  Primary primary_{*this};

  bool trusted_ = true;

  std::shared_ptr<const KeyboardLayout> layout_;

  // The tap.
  KeyCallback tap_callback_;
  bool tap_fails_ = false;
  bool tap_created_ = false;
  bool tap_running_ = false;
  bool tap_closed_ = false;
  int tap_enables_ = 0;
  std::deque<std::pair<std::uint64_t, KeyEvent>> tap_queue_;
  std::uint64_t tap_queued_ = 0;
  std::uint64_t tap_delivered_ = 0;

  KeyFlags held_flags_ = 0;
  std::vector<PostedKey> posted_;
};

}  // namespace tavlo::platform
