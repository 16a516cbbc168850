#include "app/bridge/dispatcher.h"

#include <memory>
#include <stdexcept>

#include "app/base/panic.h"

namespace tavlo::app::bridge {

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

bool Dispatcher::invoke(std::string_view name, Json args, std::string window, Answer answer) {
  const CommandSpec* cmd = find_command(name);
  if (!cmd) return false;
  auto job = [this, cmd, args = std::move(args), window = std::move(window),
              answer = std::move(answer)] {
    // The caller always gets an answer, also when the handler panics; the panic itself is
    // reported and, on the main executor, ends the process as any main-thread panic does.
    auto answered = std::make_shared<bool>(false);
    Answer once = [&answer, answered](Reply r) {
      if (*answered) return;
      *answered = true;
      answer(std::move(r));
    };
    const bool on_main = cmd->kind == Kind::Sync;
    base::run_guarded(on_main ? base::PanicScope::EndProcess : base::PanicScope::EndThread, [&] {
      try {
        run(*cmd, args, window, once);
      } catch (...) {
        once(reject("command `" + std::string(cmd->name) + "` failed: internal error"));
        throw;
      }
    });
  };
  if (cmd->kind == Kind::Sync) main_.post(std::move(job));
  else pool_.submit(std::move(job));
  return true;
}

}  // namespace tavlo::app::bridge
