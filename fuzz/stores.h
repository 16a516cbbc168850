// The stored records of the user data folder, for the targets that read them: each store type
// with its label, and the check every value read from a store must pass.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "core/cloud_history/cloud_history_store.h"
#include "core/contacts/contact_store.h"
#include "core/dictionary/dictionary_store.h"
#include "core/documents/document_store.h"
#include "core/json/json.h"
#include "core/json/reader.h"
#include "core/notes/note_store.h"
#include "core/recordings/recording_store.h"
#include "core/settings/settings.h"
#include "core/snippets/snippet_store.h"
#include "core/stats/stats_store.h"
#include "core/tasks/task_store.h"
#include "core/usage_insights/usage_insights.h"
#include "fuzz/expect.h"

namespace tavlo::fuzz {

using Stores = std::tuple<core::settings::Settings, core::tasks::TaskStore, core::notes::NoteStore,
                          core::contacts::ContactStore, core::stats::StatsStore,
                          core::dictionary::DictionaryStore, core::snippets::SnippetStore,
                          core::documents::DocumentStore, core::recordings::RecordingStore,
                          core::cloud_history::CloudHistoryStore,
                          core::usage_insights::UsageInsightsState>;

template <class T>
constexpr std::string_view store_label();
template <> constexpr std::string_view store_label<core::settings::Settings>() { return core::settings::kSettingsLabel; }
template <> constexpr std::string_view store_label<core::tasks::TaskStore>() { return core::tasks::kLabel; }
template <> constexpr std::string_view store_label<core::notes::NoteStore>() { return core::notes::kLabel; }
template <> constexpr std::string_view store_label<core::contacts::ContactStore>() { return core::contacts::kLabel; }
template <> constexpr std::string_view store_label<core::stats::StatsStore>() { return core::stats::kStatsLabel; }
template <> constexpr std::string_view store_label<core::dictionary::DictionaryStore>() { return core::dictionary::kDictionaryLabel; }
template <> constexpr std::string_view store_label<core::snippets::SnippetStore>() { return core::snippets::kSnippetsLabel; }
template <> constexpr std::string_view store_label<core::documents::DocumentStore>() { return core::documents::kLabel; }
template <> constexpr std::string_view store_label<core::recordings::RecordingStore>() { return core::recordings::kLabel; }
template <> constexpr std::string_view store_label<core::cloud_history::CloudHistoryStore>() { return core::cloud_history::kCloudHistoryLabel; }
template <> constexpr std::string_view store_label<core::usage_insights::UsageInsightsState>() { return core::usage_insights::kLabel; }

// Calls f.template operator()<T>() for every store type, in the order of Stores.
template <class F>
void for_each_store(F&& f) {
  [&]<class... T>(std::tuple<T...>*) { (f.template operator()<T>(), ...); }(static_cast<Stores*>(nullptr));
}

// A value that was read from a store must survive its own save: its stored form reads back and
// writes out the same again. Otherwise the load after the next save drops the user's data.
template <class T>
void expect_stored_form_reads_back(const T& value) {
  const std::string text = core::json::pretty(value.to_json());
  auto back = core::json::read<T>(text);
  TAVLO_FUZZ_EXPECT(back.has_value());
  TAVLO_FUZZ_EXPECT(core::json::pretty(back->to_json()) == text);
}

}  // namespace tavlo::fuzz
