// The e-mail card: a spoken or typed e-mail command composes an e-mail, keeps it as the one
// pending e-mail and shows it in the overlay for editing. Nothing is sent until the overlay
// confirms the card with the values the user left in it; a confirm that is refused or fails
// puts the e-mail back so the card can be confirmed again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/event_sink.h"
#include "core/json/json.h"

namespace tavlo::app::dispatch {

struct PendingEmail {
  std::string to_name;
  std::string to_email;
  std::string subject;
  std::string body;
  // UTF-16 code units: the end of the dictated text, before the sign-off block.
  std::uint64_t body_cursor = 0;

  core::json::Json to_json() const;
  bool operator==(const PendingEmail&) const = default;
};

// A contact named at the start of a spoken or typed text, and the words after it.
struct ContactMatch {
  std::string name;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::string message;
};

// The body around `text`, greeting `recipient_name`, from the current settings and language.
PendingEmail compose_card(const std::string& text, const std::string& recipient_name);

// "Re: " and the reply's first eight words and "…", or the whole reply without its trailing
// full stops when it is shorter.
std::string email_reply_subject(std::string_view reply);

// The addresses of the card's recipient field, split at commas and trimmed; none when the
// field names no address or one piece could not be one: no "@", a line break or another
// control character (which would start a new header line), or a leading "-" (which the mail
// program would read as an option).
std::optional<std::vector<std::string>> parse_recipients(std::string_view to_email);

std::optional<ContactMatch> contact_email(const std::string& text);

void stage_email(base::EventSink& app, const PendingEmail& card);
void stage_blank_email(base::EventSink& app, const std::string& text);
void email_to_contact(base::EventSink& app, const std::string& text);
void draft_email_reply(base::EventSink& app, const std::string& selected);

// The card's commands: the confirm answers whether the mail program took the message.
bool confirm_pending_email(const std::string& to_email, const std::string& subject, const std::string& body);
bool discard_pending_email();

}  // namespace tavlo::app::dispatch
