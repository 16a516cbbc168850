// What the windows do to a running `tavlo` all the time (the hub's and the overlay's polls for
// status, settings, lists), as clients on threads of their own that call one command in a
// loop until stopped; and the instances a restart leaves, found among the test's adopted
// children. For tests that quit or restart the application while it is being called.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/tavlo_process.h"

namespace tavlo::test {

class BridgeTraffic {
 public:
  // `clients` threads calling `command` (synchronous, no arguments) from the hub's window,
  // each waiting at most `patience` for an answer; a call that fails (the process is going)
  // only counts as unanswered.
  BridgeTraffic(BridgeAddress bridge, int clients, std::string command = "get_settings",
                std::chrono::seconds patience = std::chrono::seconds(20))
      : bridge_(std::move(bridge)), command_(std::move(command)), patience_(patience) {
    for (int i = 0; i < clients; ++i)
      threads_.emplace_back([this] {
        while (!stop_) {
          if (bridge_.invoke_text(command_, core::json::Json::object(), "main", patience_).rfind("ok ", 0) == 0) ++answered_;
          else std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
  }
  ~BridgeTraffic() { stop(); }
  BridgeTraffic(const BridgeTraffic&) = delete;
  BridgeTraffic& operator=(const BridgeTraffic&) = delete;

  // Once this many calls have been answered: the clients are really calling.
  bool answered_at_least(std::size_t n) {
    return eventually([&] { return answered_.load() >= n; });
  }
  void stop() {
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  BridgeAddress bridge_;
  std::string command_;
  std::chrono::seconds patience_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> answered_{0};
  std::vector<std::thread> threads_;
};

// The live processes running `exe` whose parent is this process: a relaunched instance,
// orphaned by the process that started it, reaches a test that made itself a subreaper
// (prctl PR_SET_CHILD_SUBREAPER).
inline std::vector<pid_t> adopted_instances(const std::filesystem::path& exe) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    std::error_code ec;
    if (ppid == ::getpid() && state != 'Z' && std::filesystem::equivalent(entry.path() / "exe", exe, ec))
      out.push_back(std::stoi(name));
  }
  return out;
}

}  // namespace tavlo::test
