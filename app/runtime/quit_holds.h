// Work that a quit lets finish instead of cutting it short. A quit gives the running commands
// a few seconds and then closes their calls; that suits work that ends with the quit token
// (a provider's transfer, a bulk run between two documents), but an import of a picked file
// is bounded work (the file is at most 256 MiB) that a busy machine may need longer for, and
// cut off it loses the document the user picked while the caller is left with half an answer.
// Such work holds the quit for as long as it runs; the shell waits for the holds within the
// quit's own last resort, as it does for a recording's seal.
#pragma once

#include <chrono>
#include <memory>

namespace tavlo::app::runtime {

// Counts one piece of such work for its lifetime, on the runtime current when it was made.
class QuitHold {
 public:
  QuitHold();
  ~QuitHold();
  QuitHold(const QuitHold&) = delete;
  QuitHold& operator=(const QuitHold&) = delete;

  struct Count;

 private:
  std::shared_ptr<Count> count_;
};

// Whether some work holds the quit of the current runtime now.
bool quit_held();
// Waits until no hold is left on the current runtime, at most `limit`; whether none is.
bool wait_for_quit_holds(std::chrono::milliseconds limit);

}  // namespace tavlo::app::runtime
