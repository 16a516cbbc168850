/*
 * Registers the bridge handlers behind the overlay's cards; each lambda reads its named arguments
 * from the call, forwards them to the matching action function and wraps the outcome as a Reply.
 * Confirm and discard handlers answer the boolean those functions return, while the others answer
 * null or a rejection carrying an error converted to Json. Cloud handlers run against the
 * runtime's event sink when one is set, or a sink that drops every event, so the work runs either
 * way.
 */
#include "app/dispatch/actions/action_commands.h"

#include <string>

#include "app/dispatch/actions/cards.h"
#include "app/dispatch/actions/cloud_instructions.h"
#include "app/dispatch/actions/email.h"
#include "app/dispatch/actions/handoffs.h"
#include "app/dispatch/actions/quick_entry.h"
#include "app/dispatch/actions/whatsapp.h"
#include "app/dispatch/voice_actions.h"
#include "app/runtime/runtime.h"

namespace tavlo::app::dispatch {

using bridge::Call;
using bridge::Json;
using bridge::Reply;

namespace {

// Without a transport for events (a test that wants none) the work still runs; only what it
// would show goes nowhere.
class NoWindows final : public base::EventSink {
 public:
  // Answers false for every window, event name and payload, so a caller checking the result sees
  // nothing delivered.
  bool emit(base::Window, std::string_view, const core::json::Json&) override { return false; }
};

// Returns the services' sink when set, or a fresh NoWindows on each call; either way the result is
// never null, which the handlers rely on when they dereference it.
std::shared_ptr<base::EventSink> overlay_events() {
  if (auto events = runtime::current().services().events) return events;
  return std::make_shared<NoWindows>();
}

// A label, null for a cancel, or the CloudError's code name as the failure's text.
Reply attachment_reply(const core::Result<std::optional<Json>>& picked) {
  // The error is checked before the value is touched; a failed pick becomes a rejection, so the
  // overlay sees a failure rather than a null label.
  if (!picked) return bridge::reject(Json(picked.error()));
  return picked->value_or(Json(nullptr));
}

}  // namespace

// Each string is the command name the overlay sends; the lambda bound to it receives the whole
// call.
void register_voice_action_commands(bridge::CommandRegistry& d) {
  // The card sends the field values it holds at confirm time, which may differ from what was
  // staged, and they are passed through untrimmed.
  d.register_handler("confirm_pending_snippet", [](const Call& call) -> Reply {
    const auto trigger = call.args.get<std::string>("trigger");
    const auto expansion = call.args.get<std::string>("expansion");
    return Json(confirm_pending_snippet(trigger, expansion));
  });
  d.register_handler("discard_pending_snippet", [](const Call&) -> Reply { return Json(discard_pending_snippet()); });

  d.register_handler("confirm_pending_dictionary_entry", [](const Call& call) -> Reply {
    const auto mishear = call.args.get<std::string>("mishear");
    const auto correct = call.args.get<std::string>("correct");
    return Json(confirm_pending_dictionary_entry(mishear, correct));
  });
  d.register_handler("discard_pending_dictionary_entry",
                     [](const Call&) -> Reply { return Json(discard_pending_dictionary_entry()); });

  // The due time arrives under "dueTs" as an unsigned 64-bit value and goes unchanged to the
  // confirm, which sets it on the new task.
  d.register_handler("confirm_pending_reminder", [](const Call& call) -> Reply {
    const auto text = call.args.get<std::string>("text");
    const auto due = call.args.get<std::uint64_t>("dueTs");
    return Json(confirm_pending_reminder(text, due));
  });
  d.register_handler("discard_pending_reminder", [](const Call&) -> Reply { return Json(discard_pending_reminder()); });

  d.register_handler("confirm_pending_email", [](const Call& call) -> Reply {
    // The three fields are read by their camelCase names and forwarded in the order the confirm
    // takes them.
    const auto to_email = call.args.get<std::string>("toEmail");
    const auto subject = call.args.get<std::string>("subject");
    const auto body = call.args.get<std::string>("body");
    return Json(confirm_pending_email(to_email, subject, body));
  });
  d.register_handler("discard_pending_email", [](const Call&) -> Reply { return Json(discard_pending_email()); });

  // The card shows the rejection's text as it is.
  d.register_handler("confirm_pending_whatsapp", [](const Call& call) -> Reply {
    const auto to_phone = call.args.get<std::string>("toPhone");
    const auto body = call.args.get<std::string>("body");
    // Unlike the other confirms, success answers null and failure becomes a rejection, so no
    // boolean reaches the card.
    if (auto sent = confirm_pending_whatsapp(to_phone, body); !sent) return bridge::reject(Json(sent.error()));
    return Json(nullptr);
  });
  d.register_handler("discard_pending_whatsapp",
                     [](const Call&) -> Reply { return Json(discard_pending_whatsapp()); });

  d.register_handler("preview_document", [](const Call& call) -> Reply {
    const auto id = call.args.get<std::uint64_t>("id");
    // Without an event sink the preview is skipped outright, unlike the cloud commands, and the
    // call still answers null.
    if (const auto events = runtime::current().services().events) preview_document(*events, id);
    return Json(nullptr);
  });
  // The viewer asks for the keys while the user works in it, and lets them go with no effect.
  d.register_handler("focus_document_preview", [](const Call&) -> Reply {
    // Focusing the overlay window hands it the keyboard.
    overlay_window();
    return Json(nullptr);
  });
  d.register_handler("unfocus_document_preview", [](const Call&) -> Reply { return Json(nullptr); });

  // The cloud instructions' chooser and failure card; both answer once the whole run is over.
  d.register_handler("resolve_cloud_ask", [](const Call& call) -> Reply {
    const auto instruction = call.args.get<std::string>("instruction");
    // Maps "selection", "screenshot", "pdf" or "just_answer" to an intent; any other text yields
    // nothing.
    const auto choice = cloud_ask_choice(call.args.get<std::string>("choice"));
    // The bridge has refused every other name already.
    if (!choice) return bridge::reject(Json("unknown choice"));
    resolve_cloud_ask(*overlay_events(), instruction, *choice);
    return Json(nullptr);
  });
  d.register_handler("retry_cloud_instruction", [](const Call& call) -> Reply {
    // The id is the retry id the failure card received with the failure.
    retry_cloud_instruction(*overlay_events(), call.args.get<std::uint64_t>("id"));
    return Json(nullptr);
  });

  // The cloud quick entry.
  d.register_handler("open_cloud_quick_entry", [](const Call&) -> Reply {
    open_cloud_quick_entry();
    return Json(nullptr);
  });
  d.register_handler("close_cloud_quick_entry", [](const Call&) -> Reply {
    close_cloud_quick_entry();
    return Json(nullptr);
  });
  d.register_handler("clear_cloud_quick_entry_attachment", [](const Call&) -> Reply {
    clear_quick_entry_attachment();
    return Json(nullptr);
  });
  // Both pickers share attachment_reply, so a cancel and a failure are answered the same way for
  // each.
  d.register_handler("pick_cloud_quick_entry_file",
                     [](const Call&) -> Reply { return attachment_reply(pick_cloud_quick_entry_file()); });
  d.register_handler("capture_cloud_quick_entry_screenshot",
                     [](const Call&) -> Reply { return attachment_reply(capture_cloud_quick_entry_screenshot()); });
  d.register_handler("send_cloud_quick_entry", [](const Call& call) -> Reply {
    const auto instruction = call.args.get<std::string>("instruction");
    // Memory is optional: an absent argument passes an empty optional rather than an empty string.
    const auto memory = call.args.optional<std::string>("memory");
    send_cloud_quick_entry(*overlay_events(), instruction, memory);
    return Json(nullptr);
  });
}

}  // namespace tavlo::app::dispatch
