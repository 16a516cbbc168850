// The hub's commands for tasks and reminders, notes, contacts, the dictionary and snippets,
// the dictation history and the month's figures: each does its work through the store
// operations of this folder and answers as the hub's pages expect (true/false, null, records
// in their snake_case form). Before start-up has loaded a store, its commands answer an empty
// list, false or null and change nothing.
#pragma once

#include "app/bridge/registry/registry.h"

namespace tavlo::app::hub {

void register_hub_commands(bridge::CommandRegistry& registry);

// The same, one page of the hub at a time.
void register_task_commands(bridge::CommandRegistry& registry);
void register_note_commands(bridge::CommandRegistry& registry);
void register_contact_commands(bridge::CommandRegistry& registry);
void register_word_commands(bridge::CommandRegistry& registry);
void register_history_commands(bridge::CommandRegistry& registry);

}  // namespace tavlo::app::hub
