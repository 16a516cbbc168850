#include "app/shell/desktop/gtk_executor.h"

#include <glib.h>

#include "app/base/panic.h"

namespace tavlo::app::shell::desktop {

GtkMainExecutor::~GtkMainExecutor() {
  std::lock_guard lock(mu_);
  if (scheduled_) g_source_remove(source_);
}

void GtkMainExecutor::post(bridge::Job job) {
  std::lock_guard lock(mu_);
  if (stopped_) return;
  jobs_.push_back(std::move(job));
  if (scheduled_) return;
  scheduled_ = true;
  // Default priority: command work goes before redraws and idle work, as on the plain loop
  // where nothing else competes with it. One job per dispatch keeps the windows responsive.
  source_ = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        return static_cast<GtkMainExecutor*>(self)->run_one() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      this, nullptr);
}

bool GtkMainExecutor::run_one() {
  bridge::Job job;
  {
    std::lock_guard lock(mu_);
    if (stopped_ || jobs_.empty()) {
      scheduled_ = false;
      return false;
    }
    job = std::move(jobs_.front());
    jobs_.pop_front();
  }
  base::run_guarded(base::PanicScope::EndProcess, job);
  std::lock_guard lock(mu_);
  if (stopped_ || jobs_.empty()) {
    scheduled_ = false;
    return false;
  }
  return true;
}

void GtkMainExecutor::run() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
}

void GtkMainExecutor::stop() {
  std::deque<bridge::Job> dropped;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    dropped.swap(jobs_);
  }
  // Ends the blocking iteration run() is in, from any thread.
  g_main_context_wakeup(nullptr);
}

}  // namespace tavlo::app::shell::desktop
