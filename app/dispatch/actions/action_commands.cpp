#include "app/dispatch/actions/action_commands.h"

#include <string>

#include "app/dispatch/actions/cards.h"
#include "app/dispatch/actions/email.h"
#include "app/dispatch/actions/handoffs.h"
#include "app/dispatch/actions/whatsapp.h"
#include "app/dispatch/voice_actions.h"
#include "app/runtime/runtime.h"

namespace tavlo::app::dispatch {

using bridge::Call;
using bridge::Json;
using bridge::Reply;

void register_voice_action_commands(bridge::CommandRegistry& d) {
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

  d.register_handler("confirm_pending_reminder", [](const Call& call) -> Reply {
    const auto text = call.args.get<std::string>("text");
    const auto due = call.args.get<std::uint64_t>("dueTs");
    return Json(confirm_pending_reminder(text, due));
  });
  d.register_handler("discard_pending_reminder", [](const Call&) -> Reply { return Json(discard_pending_reminder()); });

  d.register_handler("confirm_pending_email", [](const Call& call) -> Reply {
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
    if (auto sent = confirm_pending_whatsapp(to_phone, body); !sent) return bridge::reject(Json(sent.error()));
    return Json(nullptr);
  });
  d.register_handler("discard_pending_whatsapp",
                     [](const Call&) -> Reply { return Json(discard_pending_whatsapp()); });

  d.register_handler("preview_document", [](const Call& call) -> Reply {
    const auto id = call.args.get<std::uint64_t>("id");
    if (const auto events = runtime::current().services().events) preview_document(*events, id);
    return Json(nullptr);
  });
  // The viewer asks for the keys while the user works in it, and lets them go with no effect.
  d.register_handler("focus_document_preview", [](const Call&) -> Reply {
    overlay_window();
    return Json(nullptr);
  });
  d.register_handler("unfocus_document_preview", [](const Call&) -> Reply { return Json(nullptr); });
}

}  // namespace tavlo::app::dispatch
