/*
 * Registers the bridge handlers that read and edit the usage history and its monthly figures, and
 * gathers every hub command group behind one call. Read handlers go through stats_slot().with and
 * turn a store that is not loaded into an empty list. Edit handlers go through mutate and reply
 * with its result. Paging and monthly figures are left to the stats module.
 */
#include <string>
#include <vector>

#include "app/hub/commands.h"
#include "app/hub/recordings.h"
#include "app/hub/stats.h"
#include "app/hub/store_slots.h"

namespace tavlo::app::hub {

namespace {
using bridge::Call;
using bridge::Reply;
using core::json::Json;
using core::stats::HistoryRecord;
using core::stats::StatsStore;

// An empty optional (store not loaded) gives an empty JSON array rather than null, so the caller
// always gets a list.
Json records_reply(const std::optional<std::vector<HistoryRecord>>& records) {
  Json out = Json::array();
  if (records)
    for (const auto& r : *records) out.push_back(r.to_json());
  return out;
}
}  // namespace

void register_history_commands(bridge::CommandRegistry& d) {
  d.register_handler("get_history", [](const Call& call) -> Reply {
    const auto limit = call.args.get<std::size_t>("limit");
    return records_reply(stats_slot().with([&](StatsStore& s) { return s.history(limit); }));
  });

  d.register_handler("get_transform_history", [](const Call& call) -> Reply {
    const auto limit = call.args.get<std::size_t>("limit");
    return records_reply(stats_slot().with([&](StatsStore& s) { return s.transform_history(limit); }));
  });

  d.register_handler("load_more_history", [](const Call& call) -> Reply {
    // tag and query may be absent while offset must be given; the page size is always
    // kHistoryPageSize.
    const auto tag = call.args.optional<std::string>("tag");
    const auto query = call.args.optional<std::string>("query");
    const auto offset = call.args.get<std::size_t>("offset");
    return stats::history_page_for(tag, query, offset, stats::kHistoryPageSize).to_json();
  });

  d.register_handler("get_tags", [](const Call&) -> Reply {
    // A store that is not loaded answers an empty tag list.
    return Json(stats_slot().with([](StatsStore& s) { return s.all_tags(); }).value_or(std::vector<std::string>{}));
  });

  d.register_handler("set_history_text", [](const Call& call) -> Reply {
    const auto ts = call.args.get<std::uint64_t>("tsUnix");
    const auto text = call.args.get<std::string>("text");
    const auto new_text = call.args.get<std::string>("newText");
    // An entry is picked by its timestamp together with its current text, and newText replaces
    // that text; the reply is mutate's result.
    return Json(stats_slot().mutate([&](StatsStore& s) { return s.set_text(ts, text, new_text); }));
  });

  d.register_handler("delete_history_entry", [](const Call& call) -> Reply {
    const auto ts = call.args.get<std::uint64_t>("tsUnix");
    const auto text = call.args.get<std::string>("text");
    return Json(stats_slot().mutate([&](StatsStore& s) { return s.delete_history_entry(ts, text); }));
  });

  d.register_handler("clear_history", [](const Call&) -> Reply {
    // The lambda always returns true, so the cleared store goes to the save; the reply is null
    // whatever the outcome.
    stats_slot().mutate([](StatsStore& s) {
      s.clear_history();
      return true;
    });
    return Json(nullptr);
  });

  d.register_handler("get_monthly_stats", [](const Call& call) -> Reply {
    const auto year = call.args.get<std::int32_t>("year");
    const auto month = call.args.get<std::uint32_t>("month");
    // The time-zone offset is a signed number of minutes, so both negative and positive offsets
    // are accepted.
    const auto offset = call.args.get<std::int32_t>("tzOffsetMinutes");
    return stats::monthly_stats(year, month, offset).to_json();
  });
}

// The recording commands are registered from their own namespace, and the other groups from this
// one.
void register_hub_commands(bridge::CommandRegistry& d) {
  register_task_commands(d);
  register_note_commands(d);
  register_contact_commands(d);
  register_word_commands(d);
  register_history_commands(d);
  recordings::register_recording_commands(d);
}

}  // namespace tavlo::app::hub
