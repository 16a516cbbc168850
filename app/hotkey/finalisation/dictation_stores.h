// The user's stores as dictation reads and changes them: the dictionary and the snippets on the
// way to the paste, the statistics store for the snippet counter and the history record. The
// stores themselves live in their owners' slots; start-up points these accessors at them.
// An accessor that is unset, or that answers none, stands for a store that was never loaded:
// dictation then skips that step without a message.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/stats/stats_store.h"
#include "core/text/phrase_match.h"

namespace tavlo::app::hotkey {

struct DictationStores {
  // DictionaryStore::apply under the dictionary's lock.
  std::function<std::optional<std::string>(std::string_view)> apply_dictionary;
  // SnippetStore::expand_reporting under the snippets' lock.
  std::function<std::optional<core::phrase_match::Replaced>(std::string_view)> expand_snippets;
  // Runs `change` on the statistics store and then saves it to stats.json, all under the
  // store's lock; false when the store was never loaded. A failed save is the store writer's
  // to report (it records the storage issue); the change stays in memory.
  std::function<bool(const std::function<void(core::stats::StatsStore&)>& change)> update_stats;
};

void install_dictation_stores(DictationStores stores);
DictationStores dictation_stores();

}  // namespace tavlo::app::hotkey
