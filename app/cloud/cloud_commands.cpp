/*
 * Registers the cloud commands with the registry, each a lambda that reads its arguments from the
 * call and returns JSON. The key commands turn a key failure into a rejection, the action commands
 * pass through to action::run, retry and dismiss, and the history commands work on the hub's cloud
 * history slot.
 */
#include "app/cloud/cloud_commands.h"

#include <filesystem>
#include <vector>

#include "app/cloud/action.h"
#include "app/cloud/keys.h"
#include "app/cloud/provider.h"
#include "app/hub/store_slots.h"

namespace tavlo::app::cloud {

namespace {

using bridge::Call;
using bridge::Reply;
using core::cloud_history::CloudHistoryItem;
using core::cloud_history::CloudHistoryStore;
using core::json::Json;

Reply key_reply(const core::Result<CloudKeyStatus, CloudError>& result) {
  // A failed key change rejects the call with the error's JSON instead of returning a status.
  if (!result) return bridge::reject(core::cloud::error_json(result.error()));
  return result->to_json();
}

}  // namespace

void register_cloud_commands(bridge::CommandRegistry& d) {
  d.register_handler("cloud_key_status", [](const Call& call) -> Reply {
    return key_status(call.args.get<CloudProviderKind>("provider")).to_json();
  });
  d.register_handler("set_cloud_key", [](const Call& call) -> Reply {
    const auto kind = call.args.get<CloudProviderKind>("provider");
    return key_reply(set_key(kind, call.args.get<std::string>("key")));
  });
  d.register_handler("delete_cloud_key", [](const Call& call) -> Reply {
    return key_reply(delete_key(call.args.get<CloudProviderKind>("provider")));
  });
  d.register_handler("cloud_default_model", [](const Call& call) -> Reply {
    return Json(std::string(provider(call.args.get<CloudProviderKind>("provider")).default_model()));
  });

  d.register_handler("run_cloud_action", [](const Call& call) -> Reply {
    const auto prompt = call.args.get<std::string>("prompt");
    const auto system = call.args.optional<std::string>("system");
    const auto path = call.args.optional<std::string>("attachmentPath");
    // An absent attachment path stays absent; a given one is taken as a filesystem path unchanged.
    return action::run(prompt, system, path ? std::optional<std::filesystem::path>(*path) : std::nullopt).to_json();
  });
  d.register_handler("retry_cloud_action", [](const Call& call) -> Reply {
    return action::retry(call.args.get<std::uint64_t>("id")).to_json();
  });
  d.register_handler("dismiss_cloud_action", [](const Call& call) -> Reply {
    action::dismiss(call.args.get<std::uint64_t>("id"));
    return Json(nullptr);
  });

  d.register_handler("get_cloud_history", [](const Call& call) -> Reply {
    const auto limit = call.args.get<std::size_t>("limit");
    Json out = Json::array();
    const auto items = hub::cloud_history_slot().with([&](CloudHistoryStore& s) { return s.history(limit); });
    // When the slot gives nothing, the reply is an empty array.
    if (items)
      for (const CloudHistoryItem& item : *items) out.push_back(item.to_json());
    return out;
  });
  d.register_handler("clear_cloud_history", [](const Call&) -> Reply {
    // Reports true to mutate whatever the store held before.
    hub::cloud_history_slot().mutate([](CloudHistoryStore& s) {
      s.clear();
      return true;
    });
    return Json(nullptr);
  });
  d.register_handler("set_cloud_history_tag", [](const Call& call) -> Reply {
    const auto id = call.args.get<std::uint64_t>("id");
    const auto tag = call.args.optional<std::string>("tag");
    // The reply is whatever set_tag returns through mutate; a call without a tag passes on no tag.
    return Json(hub::cloud_history_slot().mutate(
        [&](CloudHistoryStore& s) { return s.set_tag(id, tag ? std::optional<std::string_view>(*tag) : std::nullopt); }));
  });
}

}  // namespace tavlo::app::cloud
