// A loopback test server's accept loop on a thread of its own. The constructor returns only once
// the loop runs: the server's stop() is lost when it comes before, and the join would then wait
// for ever (a test that fails before its first request would hang in its teardown).
#pragma once

#include <httplib.h>

#include <chrono>
#include <thread>

namespace tavlo::test {

class ServingThread {
 public:
  // `server` is bound already (bind_to_any_port) and outlives this object.
  explicit ServingThread(httplib::Server& server) : server_(server), thread_([&server] { server.listen_after_bind(); }) {
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ServingThread() {
    server_.stop();
    thread_.join();
  }
  ServingThread(const ServingThread&) = delete;
  ServingThread& operator=(const ServingThread&) = delete;

 private:
  httplib::Server& server_;
  std::thread thread_;
};

}  // namespace tavlo::test
