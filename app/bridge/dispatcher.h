// The command dispatcher: matches a command name exactly, checks the arguments against the
// command table, runs the handler on the main executor (synchronous commands, one at a time
// in arrival order) or on the task pool (asynchronous ones), and answers the call exactly
// once. A command whose owner is not built yet is listed but answers a rejection that says
// so.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "app/bridge/executor.h"
#include "app/bridge/registry/registry.h"
#include "core/json/json.h"
#include "core/result.h"

namespace tavlo::app::bridge {

using Answer = std::function<void(Reply)>;

// What a call whose command was never run because the application is quitting is told: by the
// dispatcher for a job dropped at the quit, and by the transport for a call read after the quit
// began.
std::string not_run_at_quit(std::string_view command);

class Dispatcher final : public CommandRegistry {
 public:
  Dispatcher(MainExecutor& main, TaskPool& pool) : main_(main), pool_(pool) {}

  void register_handler(std::string_view name, Handler handler) override;

  // False when `name` is not a command name (the call is then not answered: the transport
  // rejects it as not found). Otherwise the call is answered exactly once, later.
  bool invoke(std::string_view name, Json args, std::string window, Answer answer);

#ifdef TAVLO_TEST_HOOKS
  // Sees each call's arguments after its handler returned and before the answer goes out,
  // on the handler's thread: which keys the handler read. Nothing clears it but another set.
  void set_arguments_observer_for_tests(std::function<void(const Args&)> observer);
#endif

 private:
  void run(const CommandSpec& cmd, const Json& args, const std::string& window,
           const Answer& answer) const;

  MainExecutor& main_;
  TaskPool& pool_;
  mutable std::mutex mu_;
  std::map<std::string_view, Handler> handlers_;
#ifdef TAVLO_TEST_HOOKS
  std::function<void(const Args&)> observer_;
#endif
};

}  // namespace tavlo::app::bridge
