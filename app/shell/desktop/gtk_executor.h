// The main executor of the desktop: jobs run on the thread that runs the GTK main loop (the
// default GLib main context), one at a time in the order posted, between the window system's
// own events. The jobs wait in a queue of our own rather than as one idle source each, so
// their order never depends on how GLib orders sources, and a job posted from a job waits its
// turn instead of running nested.
#pragma once

#include <deque>
#include <mutex>

#include "app/bridge/executor.h"

namespace tavlo::app::shell::desktop {

class GtkMainExecutor final : public bridge::MainExecutor {
 public:
  GtkMainExecutor() = default;
  ~GtkMainExecutor() override;
  GtkMainExecutor(const GtkMainExecutor&) = delete;
  GtkMainExecutor& operator=(const GtkMainExecutor&) = delete;

  void post(bridge::Job job) override;
  // Iterates the default main context on the calling thread until stop(). A job that escapes
  // with an exception is a main-thread panic: it ends the process.
  void run() override;
  void stop() override;

 private:
  // Runs the first queued job; whether more remain.
  bool run_one();

  std::mutex mu_;
  std::deque<bridge::Job> jobs_;
  bool scheduled_ = false;  // an idle source that drains the queue is attached
  bool stopped_ = false;
  unsigned source_ = 0;
};

}  // namespace tavlo::app::shell::desktop
