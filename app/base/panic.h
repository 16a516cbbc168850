// Panics: the path for unrecoverable internal errors. A panic is an exception carrying its
// message, source location and the frames of the thread that raised it. Every thread entry
// and callback runs its body through run_guarded, which hands any escaping exception to the
// process-wide panic hook (a "[kobu] panic: " line and a crash report) and then ends the
// task, or the process where a panic must not be survived (main thread, key-tap callback).
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavlo::app::base {

class Panic : public std::runtime_error {
 public:
  explicit Panic(std::string message, std::source_location where = std::source_location::current());
  const std::string& message() const { return message_; }
  // "file:line", no column.
  std::string location() const;
  // From the function that raised it outwards; the raising machinery itself is left out.
  const std::vector<std::string>& frames() const { return frames_; }

 private:
  std::string message_;
  std::string file_;
  unsigned line_;
  std::vector<std::string> frames_;
};

[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

// What the hook receives for one panic.
struct PanicInfo {
  std::optional<std::string> message;  // none when the payload carried no text
  std::string location;                // "file:line", or empty when unknown
  std::vector<std::string> frames;     // demangled function names, innermost first
};

// The demangled names of the calling thread's frames, innermost first.
std::vector<std::string> capture_frames(int skip = 0);

// Turns an escaping exception into the hook's description of it.
PanicInfo describe(std::exception_ptr error);

// The process-wide hook: writes "[kobu] panic: {}" to standard error, then hands the panic to
// the crash-report writer when one is installed.
void panic_hook(const PanicInfo& info);

// The crash-report writer slot, filled at start-up; tests reset it with an empty function.
using ReportWriter = std::function<void(const PanicInfo&)>;
void set_report_writer(ReportWriter writer);

enum class PanicScope { EndThread, EndProcess };

// Runs `body`; an exception escaping it goes through panic_hook, then either returns (the
// task ends) or aborts the process.
void run_guarded(PanicScope scope, const std::function<void()>& body);

}  // namespace tavlo::app::base
