#include "app/cloud/history.h"

#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"
#include "app/settings/tz_offset.h"

namespace tavlo::app::cloud_history {

void append_entry(core::cloud_history::NewAnswer answer) {
  const std::int32_t offset = hotkey::imp::tz_offset_minutes();
  hub::cloud_history_slot().record([&](core::cloud_history::CloudHistoryStore& store) {
    return store.record(std::move(answer), runtime::unix_now(), offset) != nullptr;
  });
}

}  // namespace tavlo::app::cloud_history
