#include "app/base/panic.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace tavlo::app::base {

namespace {

std::mutex& writer_mutex() {
  static std::mutex mu;
  return mu;
}

ReportWriter& writer_slot() {
  static ReportWriter writer;
  return writer;
}

std::string demangle(const char* symbol) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(symbol, nullptr, nullptr, &status),
                                             std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(symbol);
}

}  // namespace

std::vector<std::string> capture_frames(int skip) {
  void* addrs[64];
  const int n = backtrace(addrs, 64);
  std::vector<std::string> frames;
  for (int i = 1 + skip; i < n; ++i) {
    Dl_info info{};
    if (dladdr(addrs[i], &info) && info.dli_sname) frames.push_back(demangle(info.dli_sname));
    else frames.emplace_back("<unknown>");
  }
  return frames;
}

namespace {

// The frames of raising a panic (capturing, the exception's constructor, panic()) say nothing
// about where it went wrong. How many of them lead the capture depends on the build (inlining,
// a sanitizer's interceptor around backtrace), so they are dropped by name, not counted.
bool is_raise_frame(std::string_view frame) {
  for (std::string_view raiser : {"tavlo::app::base::capture_frames(", "tavlo::app::base::Panic::Panic(",
                                  "tavlo::app::base::panic("})
    if (frame.starts_with(raiser)) return true;
  return false;
}

std::vector<std::string> without_raise_frames(std::vector<std::string> frames) {
  constexpr std::size_t kLeading = 4;
  std::size_t first = 0;
  for (std::size_t i = 0; i < frames.size() && i < kLeading; ++i)
    if (is_raise_frame(frames[i])) first = i + 1;
  frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(first));
  return frames;
}

// Build trees inside the checkout see sources as "../core/..."; the location names the file
// from the checkout's root either way.
std::string checkout_relative(std::string_view file) {
  for (;;) {
    if (file.substr(0, 3) == "../") file.remove_prefix(3);
    else if (file.substr(0, 2) == "./") file.remove_prefix(2);
    else break;
  }
  return std::string(file);
}
}  // namespace

Panic::Panic(std::string message, std::source_location where)
    : std::runtime_error(message),
      message_(std::move(message)),
      file_(checkout_relative(where.file_name())),
      line_(where.line()),
      frames_(without_raise_frames(capture_frames())) {}

std::string Panic::location() const { return file_ + ":" + std::to_string(line_); }

void panic(std::string message, std::source_location where) { throw Panic(std::move(message), where); }

PanicInfo describe(std::exception_ptr error) {
  PanicInfo info;
  try {
    std::rethrow_exception(error);
  } catch (const Panic& p) {
    info.message = p.message();
    info.location = p.location();
    info.frames = p.frames();
  } catch (const std::exception& e) {
    // A foreign exception carries no frames of its own; the handler's frames are the next
    // best thing.
    info.message = e.what();
    info.frames = capture_frames(2);
  } catch (...) {
    info.frames = capture_frames(2);
  }
  return info;
}

void panic_hook(const PanicInfo& info) {
  std::string text = "panicked";
  if (!info.location.empty()) text += " at " + info.location;
  if (info.message) text += ":\n" + *info.message;
  std::fprintf(stderr, "[kobu] panic: %s\n", text.c_str());
  ReportWriter writer;
  {
    std::lock_guard lock(writer_mutex());
    writer = writer_slot();
  }
  if (writer) {
    try {
      writer(info);
    } catch (...) {
      // A report that cannot be written is lost; the panic must not grow a second one.
    }
  }
}

void set_report_writer(ReportWriter writer) {
  std::lock_guard lock(writer_mutex());
  writer_slot() = std::move(writer);
}

void run_guarded(PanicScope scope, const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    panic_hook(describe(std::current_exception()));
    if (scope == PanicScope::EndProcess) std::abort();
  }
}

}  // namespace tavlo::app::base
