// The WhatsApp card: a spoken or typed WhatsApp command keeps a message as the one pending
// WhatsApp message and shows it in the overlay for editing. Confirming it delivers it through
// the messenger's desktop client, which offers no programming interface: the send link opens
// the chat with the text in its field, the client is brought to the front, its focused field
// must hold exactly the message, Return is pressed in it, and the field must change. A confirm
// that is refused or fails puts the message back so the card can be confirmed again.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/event_sink.h"
#include "app/dispatch/actions/email.h"
#include "core/json/json.h"
#include "core/result.h"
#include "platform/workspace.h"

namespace tavlo::app::dispatch {

struct PendingWhatsapp {
  std::string to_name;
  std::string to_phone;
  std::string body;
  // UTF-16 code units: the end of the body.
  std::uint64_t body_cursor = 0;

  core::json::Json to_json() const;
  bool operator==(const PendingWhatsapp&) const = default;
};

// The budget for finding the client, bringing it forward and seeing the message in its field,
// counted from the moment a link opened; the polls inside it; the wait for the field to change
// after Return.
inline constexpr auto kWhatsappBudget = std::chrono::seconds(25);
inline constexpr auto kWhatsappLaunchPoll = std::chrono::milliseconds(120);
inline constexpr auto kWhatsappFieldPoll = std::chrono::milliseconds(100);
inline constexpr auto kWhatsappSentWait = std::chrono::seconds(2);

// A card for `to_name` and `to_phone` with the message trimmed and the caret at its end.
PendingWhatsapp whatsapp_card(std::string to_name, std::string to_phone, std::string_view message);

// The ASCII digits of the trimmed number, in order; everything else (plus sign, blanks, dashes,
// brackets, letters) dropped.
std::string whatsapp_phone_digits(std::string_view to_phone);

// The messenger's own send link and the web one, for the digits and the body as typed.
std::string whatsapp_app_link(std::string_view digits, std::string_view body);
std::string whatsapp_web_link(std::string_view digits, std::string_view body);

// Whether a running application is the messenger's client: its window class (instance or class
// part) contains "whatsapp" in any letter case, as the desktop clients and a browser's
// application window named so have it.
bool is_whatsapp_app(const platform::RunningApp& app);

std::optional<ContactMatch> contact_whatsapp(const std::string& text);

void stage_whatsapp(base::EventSink& app, const PendingWhatsapp& card);
void stage_blank_whatsapp(base::EventSink& app, const std::string& text);
void whatsapp_to_contact(base::EventSink& app, const std::string& text);

// The card's commands: the confirm gives nothing when the message left, the text the card
// shows otherwise.
core::Status confirm_pending_whatsapp(const std::string& to_phone, const std::string& body);
bool discard_pending_whatsapp();

}  // namespace tavlo::app::dispatch
