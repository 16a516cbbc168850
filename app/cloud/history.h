// The cloud answer history (cloud_history.json): every answer an overlay cloud instruction or
// quick entry receives is recorded here, with the provider, the model and the token counts,
// and counted in total and under its local month for the statistics. The hub's own cloud
// actions are not recorded. The store lives in the hub's slot (app/hub/store_slots.h); its
// daily expiry is app/hub/expiry_sweeps.h.
#pragma once

#include <string>

#include "core/cloud/result.h"
#include "core/cloud_history/cloud_history_store.h"

namespace tavlo::app::cloud_history {

// Appends the answer with the next id and the present time, counts it under the month of the
// hub's last reported time-zone offset (UTC before the first report) and saves the store; a
// failed save keeps the answer in memory for the next save. Nothing before start-up has
// filled the store.
void append_entry(core::cloud_history::NewAnswer answer);

// An overlay answer to `instruction`: `text` as the user was shown it, with the answer's model,
// token counts and cut-off, the configured provider and the application in front.
void append_answer(const std::string& instruction, std::string text, const core::cloud::CloudOk& answer);

}  // namespace tavlo::app::cloud_history
