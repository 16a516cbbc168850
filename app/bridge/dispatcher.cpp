#include "app/bridge/dispatcher.h"

#include <memory>
#include <stdexcept>

#include "app/base/panic.h"

namespace tavlo::app::bridge {

std::string not_run_at_quit(std::string_view command) {
  return "command `" + std::string(command) + "` was not run: Tavlo is quitting";
}

void Dispatcher::register_handler(std::string_view name, Handler handler) {
  const CommandSpec* cmd = find_command(name);
  if (!cmd) throw std::logic_error("not a command: " + std::string(name));
  std::lock_guard lock(mu_);
  handlers_[cmd->name] = std::move(handler);
}

void Dispatcher::run(const CommandSpec& cmd, const Json& args, const std::string& window,
                     const Answer& answer) const {
  if (auto checked = check_arguments(cmd, args); !checked) {
    answer(reject(checked.error()));
    return;
  }
  Handler handler;
#ifdef TAVLO_TEST_HOOKS
  std::function<void(const Args&)> observer;
#endif
  {
    std::lock_guard lock(mu_);
    auto it = handlers_.find(cmd.name);
    if (it != handlers_.end()) handler = it->second;
#ifdef TAVLO_TEST_HOOKS
    observer = observer_;
#endif
  }
  if (!handler) {
    answer(reject("command `" + std::string(cmd.name) + "` is not available: the " +
                  std::string(subsystem_name(cmd.subsystem)) + " is not built yet"));
    return;
  }
  const Call call{cmd, Args(cmd, args), window};
  Reply reply = handler(call);
#ifdef TAVLO_TEST_HOOKS
  if (observer) observer(call.args);
#endif
  answer(std::move(reply));
}

#ifdef TAVLO_TEST_HOOKS
void Dispatcher::set_arguments_observer_for_tests(std::function<void(const Args&)> observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}
#endif

namespace {

// A call's answer, given once: the handler's reply, or, when its job is dropped without running
// (the application is quitting and its executors take no more work), a refusal that says so.
class AnswerOnce {
 public:
  AnswerOnce(std::string_view command, Answer answer) : command_(command), answer_(std::move(answer)) {}
  ~AnswerOnce() {
    if (!answered_) answer_(reject(not_run_at_quit(command_)));
  }
  AnswerOnce(const AnswerOnce&) = delete;
  AnswerOnce& operator=(const AnswerOnce&) = delete;

  void operator()(Reply reply) {
    if (answered_) return;
    answered_ = true;
    answer_(std::move(reply));
  }

 private:
  std::string_view command_;
  Answer answer_;
  bool answered_ = false;  // only the job's own thread answers, and destroys it after
};

}  // namespace

bool Dispatcher::invoke(std::string_view name, Json args, std::string window, Answer answer) {
  const CommandSpec* cmd = find_command(name);
  if (!cmd) return false;
  auto once = std::make_shared<AnswerOnce>(cmd->name, std::move(answer));
  auto job = [this, cmd, args = std::move(args), window = std::move(window), once] {
    // The caller always gets an answer, also when the handler panics; the panic itself is
    // reported and, on the main executor, ends the process as any main-thread panic does.
    const Answer reply = [&once](Reply r) { (*once)(std::move(r)); };
    const bool on_main = cmd->kind == Kind::Sync;
    base::run_guarded(on_main ? base::PanicScope::EndProcess : base::PanicScope::EndThread, [&] {
      try {
        run(*cmd, args, window, reply);
      } catch (...) {
        reply(reject("command `" + std::string(cmd->name) + "` failed: internal error"));
        throw;
      }
    });
  };
  if (cmd->kind == Kind::Sync) main_.post(std::move(job));
  else pool_.submit(std::move(job));
  return true;
}

}  // namespace tavlo::app::bridge
