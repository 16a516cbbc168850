// The commands still running when Tavlo quits: the extra time of an import under way goes only
// to a quit that one holds as the commands' own time runs out, and the log says which way the
// quit went. The commands are jobs on a real task pool that the test lets end when it wants.
#include "app/shell/commands_at_quit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/quit_holds.h"
#include "app/runtime/runtime.h"
#include "tests/support/eventually.h"

namespace tavlo::app::shell {
namespace {

using namespace std::chrono_literals;

// A command that runs until the test lets it end.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct Case {
  const char* name;
  bool holds_the_quit;        // the command is an import
  bool ends_when_held;        // it ends as soon as the quit waits for it
  bool another_runs_on;       // beside it, a command that is no import runs until after the quit
  CommandsQuitLimits limits;
  CommandsAtQuit outcome;
  std::vector<std::string> log;
};

TEST(CommandsAtQuit, OnlyAnImportUnderWayGetsTheExtraTimeAndTheLogSaysWhatHappened) {
  const std::string cut = "[kobu] some commands were still running at quit; their calls were closed";
  const std::string waiting = "[kobu] an import is under way at quit; finishing it before quitting";
  const Case cases[] = {
      {"a command that is no import is cut when its time is up", false, false, false, {100ms, 5s}, CommandsAtQuit::Cut,
       {cut}},
      {"an import under way is finished", true, true, false, {100ms, 60s}, CommandsAtQuit::EndedAfterImports,
       {waiting, "[kobu] finished the imports under way before quitting"}},
      {"an import that takes longer than the quit allows is cut", true, false, false, {100ms, 500ms},
       CommandsAtQuit::CutAfterImports, {waiting, "[kobu] the imports under way did not finish in time; their calls were closed"}},
      // The import's extra time is not the other command's: once the import has answered, the
      // quit goes on, long before the time an import could have had.
      {"a command beside a finished import is cut once the import has answered", true, true, true, {100ms, 60s},
       CommandsAtQuit::CutAfterImports,
       {waiting, "[kobu] finished the imports under way; other commands were still running at quit and their calls "
                 "were closed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gate gate;
    std::mutex log_mu;
    std::vector<std::string> log;
    runtime::Services services;
    services.log = [&](const std::string& line) {
      {
        std::lock_guard lock(log_mu);
        log.push_back(line);
      }
      if (c.ends_when_held && line == waiting) gate.open();
    };
    runtime::ScopedRuntime rt(std::move(services));
    std::atomic<bool> running{false}, answered{false}, other_running{false};
    std::atomic<std::chrono::steady_clock::time_point> answered_at{};
    Gate other_gate;
    {
      bridge::TaskPool pool(2);
      pool.submit([&, holds = c.holds_the_quit] {
        std::optional<runtime::QuitHold> hold;
        if (holds) hold.emplace();
        running = true;
        gate.pass();
        hold.reset();
        answered_at = std::chrono::steady_clock::now();
        answered = true;
      });
      if (c.another_runs_on) pool.submit([&] {
        other_running = true;
        other_gate.pass();
      });
      // Once the jobs run (and hold the quit, when one is an import): a job not yet started
      // would be dropped.
      const bool started = test::eventually([&] { return running && (other_running || !c.another_runs_on); });
      EXPECT_TRUE(started);
      EXPECT_EQ(runtime::quit_held(), c.holds_the_quit);
      if (started) {
        EXPECT_EQ(end_commands_at_quit(pool, std::chrono::steady_clock::now(), c.limits), c.outcome);
        const auto returned = std::chrono::steady_clock::now();
        EXPECT_EQ(answered, c.ends_when_held) << "the quit did not wait for the command, or waited for one it should cut";
        // The import's end leaves a moment for its answer, and not the rest of its 60 s to the
        // command beside it (a bound far above the moment, for a busy machine).
        if (c.another_runs_on && answered)
          EXPECT_LT(returned - answered_at.load(), 10s) << "the other command got the import's extra time";
      }
      gate.open();
      other_gate.open();
    }
    std::lock_guard lock(log_mu);
    EXPECT_EQ(log, c.log);
  }
}

}  // namespace
}  // namespace tavlo::app::shell
