// This process's peak resident memory, for tests that bound what one piece of work may take.
// The kernel's high-water mark is reset first where it can be (Linux clear_refs), so work done
// before (a fixture, an earlier test in the same executable) does not hide the peak; where it
// cannot, the peak is only seen once it passes the earlier one.
#pragma once

#include <fstream>
#include <string>

namespace tavlo::test {

// KiB of the "VmHWM:" (peak) or "VmRSS:" (now) line of /proc/<process>/status, this process's
// by default, another's by its id; -1 when unread.
inline long status_kib(const std::string& field, const std::string& process = "self") {
  std::ifstream status("/proc/" + process + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  return -1;
}

class PeakMemory {
 public:
  // Starts a measure here: the peak so far is forgotten where the kernel allows it.
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    start_kib_ = status_kib("VmHWM:");
  }
  // KiB the peak grew by since the measure began.
  long growth_kib() const { return status_kib("VmHWM:") - start_kib_; }

 private:
  long start_kib_ = 0;
};

}  // namespace tavlo::test
