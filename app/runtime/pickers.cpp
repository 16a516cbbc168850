/*
 * Keeps, per runtime, the number of open pickers and the time the last one closed, in one Pickers
 * part behind its mutex; PickerOpen changes both, and escape_belongs_to_picker reads them.
 */
#include "app/runtime/pickers.h"

#include <mutex>
#include <optional>

#include "app/runtime/runtime.h"

namespace tavlo::app::runtime {
namespace {

struct Pickers {
  std::mutex mu;
  unsigned open = 0;
  std::optional<std::chrono::nanoseconds> last_closed;
};

std::chrono::nanoseconds now() { return current().services().clock->now(); }

}  // namespace

PickerOpen::PickerOpen() {
  const auto pickers = part<Pickers>();
  std::lock_guard lock(pickers->mu);
  ++pickers->open;
}

PickerOpen::~PickerOpen() {
  const auto pickers = part<Pickers>();
  const auto closed = now();
  std::lock_guard lock(pickers->mu);
  if (pickers->open > 0) --pickers->open;
  pickers->last_closed = closed;
}

bool escape_belongs_to_picker() {
  const auto pickers = part<Pickers>();
  const auto at = now();
  std::lock_guard lock(pickers->mu);
  if (pickers->open > 0) return true;
  // Example: the last close at 1.0 s and an Escape at 1.3 s give 300 ms, under the 500 ms grace,
  // so true; with no close yet, false.
  return pickers->last_closed && at - *pickers->last_closed < kPickerEscapeGrace;
}

}  // namespace tavlo::app::runtime
