#include "app/cloud/history.h"

#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"
#include "app/settings/settings_store.h"
#include "app/settings/tz_offset.h"
#include "platform/workspace.h"

namespace tavlo::app::cloud_history {

void append_entry(core::cloud_history::NewAnswer answer) {
  const std::int32_t offset = hotkey::imp::tz_offset_minutes();
  hub::cloud_history_slot().record([&](core::cloud_history::CloudHistoryStore& store) {
    return store.record(std::move(answer), runtime::unix_now(), offset) != nullptr;
  });
}

void append_answer(const std::string& instruction, std::string text, const core::cloud::CloudOk& answer) {
  core::cloud_history::NewAnswer entry;
  entry.provider = hotkey::imp::settings_snapshot().cloud_provider;
  entry.instruction = instruction;
  entry.text = std::move(text);
  entry.model = answer.model;
  entry.input_tokens = answer.input_tokens;
  entry.output_tokens = answer.output_tokens;
  entry.truncated = answer.truncated;
  entry.app = platform::foreign_frontmost_bundle_id(runtime::current().services().desktop.workspace.get());
  append_entry(std::move(entry));
}

}  // namespace tavlo::app::cloud_history
