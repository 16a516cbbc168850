/*
 * Keeps at most one pending e-mail in a mutex-guarded slot shared through the runtime, and builds,
 * stages, sends or drops it. Each composing path (blank, to a contact, a drafted reply) fills a
 * card through compose_card, and stage_email stores it, counts a draft and shows it in the
 * overlay. confirm_pending_email takes the card out, checks the recipient field the overlay sent,
 * hands the message to the mail program and records the send. On a refused or failed send it puts
 * the card back, so the overlay can confirm again. discard_pending_email just takes the card out.
 */
#include "app/dispatch/actions/email.h"

#include <mutex>
#include <utility>

#include "app/base/events.h"
#include "app/dispatch/actions/mail_message.h"
#include "app/dispatch/voice_actions.h"
#include "app/engines/worker_transforms.h"
#include "app/hub/contacts.h"
#include "app/hub/stats.h"
#include "app/hub/store_slots.h"
#include "app/runtime/runtime.h"
#include "app/settings/settings_hooks.h"
#include "app/settings/settings_store.h"
#include "core/cleanup/layout.h"
#include "core/cleanup/transforms.h"
#include "core/text/unicode.h"

namespace tavlo::app::dispatch {

namespace imp = hotkey::imp;
using core::json::Json;
using imp::tr;

namespace {

// The one pending e-mail; its lock is held only to put, take or restore a record.
struct PendingEmailSlot {
  std::mutex mu;
  std::optional<PendingEmail> value;
};

// Every access goes through put and take below, which hold the lock only for the swap.
PendingEmailSlot& slot() { return *runtime::part<PendingEmailSlot>(); }

// Replaces any card already pending, so staging a new e-mail silently drops an unconfirmed one.
void put(PendingEmail card) {
  auto& s = slot();
  std::lock_guard lock(s.mu);
  s.value = std::move(card);
}

// Leaves the slot empty, so a second confirm or discard of the same card finds nothing and returns
// false.
std::optional<PendingEmail> take() {
  auto& s = slot();
  std::lock_guard lock(s.mu);
  return std::exchange(s.value, std::nullopt);
}

void not_found(base::EventSink& app) {
  status_text(app, tr("Error: Couldn't find that contact", "Error: no se encontró ese contacto"), false);
}

}  // namespace

Json PendingEmail::to_json() const {
  return Json{{"to_name", to_name},
              {"to_email", to_email},
              {"subject", subject},
              {"body", body},
              {"body_cursor", body_cursor}};
}

// Only body and body_cursor are set; callers fill to_name, to_email and subject. A signature of
// only spaces trims to empty, so the display name signs instead. An empty recipient_name passes no
// name to the composer at all.
PendingEmail compose_card(const std::string& text, const std::string& recipient_name) {
  const auto settings = imp::settings_snapshot();
  // The composer trims the display name itself; the signature is chosen here, so trim it here.
  const std::string signature(core::text::trim(settings.email_signature));
  const std::string& chosen = signature.empty() ? settings.display_name : signature;
  const auto composed = core::cleanup::transform_kind::compose_email(
      text, recipient_name.empty() ? std::nullopt : std::optional<std::string_view>(recipient_name),
      settings.email_greeting, chosen, settings.email_sign_off, imp::current_language());
  PendingEmail card;
  card.body = composed.text;
  card.body_cursor = composed.body_cursor;
  return card;
}

// Example: a ten-word reply gives "Re: " and its first eight words joined by single spaces, then
// "…"; "Thanks, see you." gives "Re: Thanks, see you". Only the short case strips full stops, and
// an empty reply gives "Re: ".
std::string email_reply_subject(std::string_view reply) {
  const auto words = core::text::split_whitespace(reply);
  std::string head;
  if (words.size() > 8) {
    for (std::size_t i = 0; i < 8; ++i) {
      if (i) head += ' ';
      head += words[i];
    }
    head += "…";
  } else {
    std::string_view t = core::text::trim(reply);
    while (!t.empty() && t.back() == '.') t.remove_suffix(1);
    head = t;
  }
  return "Re: " + head;
}

std::optional<std::vector<std::string>> parse_recipients(std::string_view to_email) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = to_email.find(',', start);
    const std::string_view piece =
        core::text::trim(to_email.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) {
      if (piece.find('@') == std::string_view::npos || piece.front() == '-') return std::nullopt;
      for (const char c : piece)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
      out.emplace_back(piece);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// First tries a contact name at the start of the text with the rest as the message. Failing that,
// the whole trimmed text must name a contact that has an e-mail, and the message is then empty. No
// contact list gives nothing.
std::optional<ContactMatch> contact_email(const std::string& text) {
  const auto all = contacts::list_contacts();
  if (!all) return std::nullopt;
  const core::contacts::ContactStore store{*all};
  if (auto resolved = store.resolve_send_email(text))
    return ContactMatch{resolved->first.name, resolved->first.email, resolved->first.phone, resolved->second};
  const auto* found = store.find(core::text::trim(text));
  if (!found || !found->email) return std::nullopt;
  return ContactMatch{found->name, found->email, found->phone, ""};
}

// The card is stored before the overlay sees it, so a confirm sent right after the event finds it.
void stage_email(base::EventSink& app, const PendingEmail& card) {
  put(card);
  stats::record_email_drafted();
  (void)app.emit(base::Window::Overlay, event::kEmailConfirm, card.to_json());
  overlay_window();
}

void stage_blank_email(base::EventSink& app, const std::string& text) { stage_email(app, compose_card(text, "")); }

void email_to_contact(base::EventSink& app, const std::string& text) {
  const auto contact = contact_email(text);
  if (!contact) {
    not_found(app);
    return;
  }
  PendingEmail card = compose_card(contact->message, contact->name);
  card.to_name = contact->name;
  // A match without an address leaves the field empty for the user to fill in the card.
  card.to_email = contact->email.value_or("");
  stage_email(app, card);
}

void draft_email_reply(base::EventSink& app, const std::string& selected) {
  const auto answer = imp::transform_via_worker(core::cleanup::TransformKind::EmailReply, selected);
  // Unavailable means the model is not loaded yet; Error carries the worker's message, which goes
  // to the log, not to the user.
  if (answer.kind == imp::WorkerAnswer::Kind::Unavailable) {
    status_text(app, tr("Error: model still loading", "Error: el modelo aún se está cargando"), false);
    return;
  }
  if (answer.kind == imp::WorkerAnswer::Kind::Error) {
    runtime::log_line("[kobu] email reply draft failed: " + answer.value);
    status_text(app, tr("Error: couldn't draft the reply", "Error: no se pudo redactar la respuesta"), false);
    return;
  }
  const std::string reply = core::cleanup::post_process(answer.value);
  PendingEmail card = compose_card(reply, "");
  // The subject comes from the post-processed reply, so it matches the body's text.
  card.subject = email_reply_subject(reply);
  stage_email(app, card);
}

// Sends the values the overlay passes, which may be the user's edits, not the stored card. The
// stored card is kept only so it can be restored. With nothing pending it returns false without
// sending.
bool confirm_pending_email(const std::string& to_email, const std::string& subject, const std::string& body) {
  auto taken = take();
  if (!taken) return false;
  const auto recipients = parse_recipients(to_email);
  if (!recipients) {
    put(std::move(*taken));
    return false;
  }
  const auto& services = runtime::current().services();
  if (auto sent = send_mail(services.programs.get(), *recipients, subject, body); !sent) {
    runtime::log_line("[kobu] email delivery failed: " + sent.error());
    if (services.events) status_result(*services.events, "", sent.error());
    put(std::move(*taken));
    return false;
  }
  // The mail has gone whatever the statistics file says: a failed save keeps the count for the
  // next save that succeeds.
  const std::uint64_t now = runtime::unix_now();
  hub::stats_slot().record([&](core::stats::StatsStore& s) {
    s.record_email_sent(now);
    return true;
  });
  if (services.events) status_text(*services.events, tr("Sent", "Enviado"), true);
  return true;
}

// True only when a card was pending.
bool discard_pending_email() { return take().has_value(); }

}  // namespace tavlo::app::dispatch
