// A command dispatcher with its main executor running on a thread of its own, and a call that
// waits for the answer: for tests of the commands without the HTTP transport.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <string_view>
#include <thread>

#include "app/bridge/dispatcher.h"

namespace tavlo::test {

class DispatcherLoop {
 public:
  DispatcherLoop() = default;
  DispatcherLoop(const DispatcherLoop&) = delete;
  DispatcherLoop& operator=(const DispatcherLoop&) = delete;
  ~DispatcherLoop() {
    main_.stop();
    loop_.join();
  }

  app::bridge::Dispatcher& dispatcher() { return dispatcher_; }

  // Invokes `name` as the hub would and waits for its answer.
  app::bridge::Reply call(std::string_view name, core::json::Json args) {
    std::promise<app::bridge::Reply> answer;
    EXPECT_TRUE(dispatcher_.invoke(name, std::move(args), "main",
                                   [&answer](app::bridge::Reply r) { answer.set_value(std::move(r)); }));
    return answer.get_future().get();
  }

 private:
  app::bridge::SerialExecutor main_;
  app::bridge::TaskPool pool_{1};
  app::bridge::Dispatcher dispatcher_{main_, pool_};
  std::thread loop_{[this] { main_.run(); }};
};

}  // namespace tavlo::test
