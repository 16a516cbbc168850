/*
 * Registers the bridge handlers for notes and contacts. Each note edit runs inside
 * notes_slot().mutate. Text and title edits share change_note, which also stamps the update time,
 * while tag changes and removals go to the store's own methods. Contact handlers pass their work
 * to the contacts module, turning optional strings into views. Only updates report their outcome;
 * adds and removals answer null.
 */
#include <string>

#include "app/hub/commands.h"
#include "app/hub/contacts.h"
#include "app/hub/notes.h"
#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"

namespace tavlo::app::hub {

namespace {
using bridge::Call;
using bridge::Reply;
using core::json::Json;
using core::notes::Note;
using core::notes::NoteStore;

// Changes the first note with `id` and stamps it; false when no note has the id.
template <class Change>
bool change_note(std::uint64_t id, Change change) {
  // mutate's bool is returned as it is: the lambda's false means that no note had the id.
  return notes_slot().mutate([&](NoteStore& s) {
    for (auto& note : s.notes)
      if (note.id == id) {
        // Only the first match changes; a later note with the same id is left alone.
        change(note);
        note.updated_ts = runtime::unix_now();
        return true;
      }
    return false;
  });
}

// The view points into s, so s must outlive it; callers keep each optional in a local for the
// whole call.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}
}  // namespace

void register_note_commands(bridge::CommandRegistry& d) {
  d.register_handler("get_notes", [](const Call&) -> Reply {
    Json out = Json::array();
    for (const auto& note : notes::list_notes()) out.push_back(note.to_json());
    return out;
  });

  d.register_handler("add_note", [](const Call& call) -> Reply {
    const auto note = notes::add_note_and_save(call.args.get<std::string>("text"));
    // null when the store is not loaded, when no id is left, or when the save failed.
    return note ? note->to_json() : Json(nullptr);
  });

  d.register_handler("update_note", [](const Call& call) -> Reply {
    const auto id = call.args.get<std::uint64_t>("id");
    auto text = call.args.get<std::string>("text");
    // text is moved into the note inside the lambda, so it is captured by reference and used only
    // once.
    return Json(change_note(id, [&](Note& n) { n.text = std::move(text); }));
  });

  d.register_handler("set_note_title", [](const Call& call) -> Reply {
    const auto id = call.args.get<std::uint64_t>("id");
    auto title = call.args.get<std::string>("title");
    return Json(change_note(id, [&](Note& n) { n.title = std::move(title); }));
  });

  d.register_handler("set_note_tag", [](const Call& call) -> Reply {
    const auto id = call.args.get<std::uint64_t>("id");
    auto tag = call.args.optional<std::string>("tag");
    // An absent tag arrives as nullopt and is passed on unchanged to set_tag.
    return Json(notes_slot().mutate([&](NoteStore& s) { return s.set_tag(id, std::move(tag), runtime::unix_now()); }));
  });

  d.register_handler("remove_note", [](const Call& call) -> Reply {
    const auto id = call.args.get<std::uint64_t>("id");
    return Json(notes_slot().mutate([&](NoteStore& s) { return s.remove(id); }));
  });

  // The overlay tells that its note card closed; nothing follows from it.
  d.register_handler("note_card_closed", [](const Call&) -> Reply { return Json(nullptr); });
}

void register_contact_commands(bridge::CommandRegistry& d) {
  d.register_handler("get_contacts", [](const Call&) -> Reply {
    Json out = Json::array();
    // A contact list that could not be read counts as empty.
    for (const auto& contact : contacts::list_contacts().value_or(std::vector<core::contacts::ContactEntry>{}))
      out.push_back(contact.to_json());
    return out;
  });

  d.register_handler("add_contact", [](const Call& call) -> Reply {
    const auto name = call.args.get<std::string>("name");
    const auto email = call.args.optional<std::string>("email");
    const auto phone = call.args.optional<std::string>("phone");
    (void)contacts::add_contact_entry(name, view(email), view(phone));
    return Json(nullptr);
  });

  d.register_handler("remove_contact", [](const Call& call) -> Reply {
    (void)contacts::remove_contact(call.args.get<std::string>("name"));
    return Json(nullptr);
  });

  d.register_handler("update_contact", [](const Call& call) -> Reply {
    const auto old_name = call.args.get<std::string>("oldName");
    const auto new_name = call.args.get<std::string>("newName");
    const auto email = call.args.optional<std::string>("email");
    const auto phone = call.args.optional<std::string>("phone");
    // Among the contact handlers, only an update reports whether it took effect.
    return Json(contacts::update_contact_entry(old_name, new_name, view(email), view(phone)));
  });
}

}  // namespace tavlo::app::hub
