/*
 * Registers the dictionary and snippet commands. Each handler passes its arguments to dictionary::
 * or snippets::, where the locking and saving happen. Adding and removing always answer null,
 * whatever the store did. Updating answers whether the edit was made and saved.
 */
#include <string>
#include <vector>

#include "app/hub/commands.h"
#include "app/hub/dictionary.h"
#include "app/hub/snippets.h"

namespace tavlo::app::hub {

namespace {
using bridge::Call;
using bridge::Reply;
using core::json::Json;
using Forms = std::vector<std::string>;
}  // namespace

void register_word_commands(bridge::CommandRegistry& d) {
  d.register_handler("get_dictionary", [](const Call&) -> Reply {
    Json out = Json::array();
    // Each entry is shaped for the hub by dictionary::entry_reply.
    for (const auto& entry : dictionary::list_entries()) out.push_back(dictionary::entry_reply(entry));
    return out;
  });

  d.register_handler("add_dictionary_entry", [](const Call& call) -> Reply {
    // The upsert's result is dropped, so a failed save still answers null.
    const auto correct = call.args.get<std::string>("correct");
    (void)dictionary::upsert_entry(correct, call.args.get<Forms>("mishears"));
    return Json(nullptr);
  });

  d.register_handler("remove_dictionary_entry", [](const Call& call) -> Reply {
    (void)dictionary::remove_entry(call.args.get<std::string>("correct"));
    return Json(nullptr);
  });

  d.register_handler("update_dictionary_entry", [](const Call& call) -> Reply {
    const auto old_correct = call.args.get<std::string>("oldCorrect");
    const auto new_correct = call.args.get<std::string>("newCorrect");
    // Unlike add and remove, the update answers the bool.
    return Json(dictionary::update_entry(old_correct, new_correct, call.args.get<Forms>("mishears")));
  });

  d.register_handler("get_snippets", [](const Call&) -> Reply {
    Json out = Json::array();
    // An unloaded store gives an empty array.
    for (const auto& snippet : snippets::list_snippets()) out.push_back(snippet.to_json());
    return out;
  });

  d.register_handler("add_snippet", [](const Call& call) -> Reply {
    const auto trigger = call.args.get<std::string>("trigger");
    (void)snippets::upsert_snippet(trigger, call.args.get<std::string>("expansion"));
    return Json(nullptr);
  });

  d.register_handler("remove_snippet", [](const Call& call) -> Reply {
    (void)snippets::remove_snippet(call.args.get<std::string>("trigger"));
    return Json(nullptr);
  });

  d.register_handler("update_snippet", [](const Call& call) -> Reply {
    const auto old_trigger = call.args.get<std::string>("oldTrigger");
    const auto new_trigger = call.args.get<std::string>("newTrigger");
    // When newTrigger belongs to another snippet, that snippet takes the expansion and the edited
    // one is removed.
    return Json(snippets::update_snippet(old_trigger, new_trigger, call.args.get<std::string>("expansion")));
  });
}

}  // namespace tavlo::app::hub
