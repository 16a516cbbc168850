/*
 * Stages a WhatsApp message as a confirmation card and, once confirmed, delivers it by driving the
 * desktop client. One pending record lives in a mutex-guarded runtime part. stage_whatsapp puts it
 * there, confirm_pending_whatsapp takes it and puts it back on any failure so it stays pending,
 * and discard_pending_whatsapp drops it. Delivery opens the app link, or the web link if that
 * fails, then waits for the client and brings it forward. It checks the message field, presses
 * Return and waits for the field to empty, all timed by the runtime's clock and sleeper.
 */
#include "app/dispatch/actions/whatsapp.h"

#include <mutex>
#include <utility>

#include "app/base/events.h"
#include "app/dispatch/actions/router.h"
#include "app/dispatch/open.h"
#include "app/dispatch/voice_actions.h"
#include "app/hub/contacts.h"
#include "app/hub/store_slots.h"
#include "app/paste/paste.h"
#include "app/runtime/runtime.h"
#include "app/settings/settings_hooks.h"
#include "core/text/unicode.h"
#include "core/text/url.h"
#include "platform/key_codes.h"

namespace tavlo::app::dispatch {

namespace imp = hotkey::imp;
using core::json::Json;
using imp::tr;

namespace {

// The one pending WhatsApp message; its lock is held only to put, take or restore a record.
struct PendingWhatsappSlot {
  std::mutex mu;
  // This is empty when nothing is staged, and a new put replaces any earlier message.
  std::optional<PendingWhatsapp> value;
};

// There is one slot per runtime, reached through runtime::part.
PendingWhatsappSlot& slot() { return *runtime::part<PendingWhatsappSlot>(); }

void put(PendingWhatsapp card) {
  auto& s = slot();
  std::lock_guard lock(s.mu);
  s.value = std::move(card);
}

std::optional<PendingWhatsapp> take() {
  auto& s = slot();
  std::lock_guard lock(s.mu);
  // Taking leaves the slot empty, so of two confirms only one gets the message; the other finds
  // nothing.
  return std::exchange(s.value, std::nullopt);
}

// The web link's host; its path and query are the messenger's.
constexpr const char* kWebSendLink = "https://api.whatsapp.com/send";

std::string trimmed(std::string_view text) { return std::string(core::text::trim(text)); }

// Delivery of one message through the client, on the runtime's clock: one deadline for finding
// it, bringing it forward and seeing the message in its field.
class Delivery {
 public:
  // Only a reference to the services is kept, so they must outlive the Delivery.
  explicit Delivery(const runtime::Services& services) : services_(services) {}

  core::Status run(const std::string& to_phone, const std::string& body) {
    // Everything but digits is dropped, so "+34 600-11-22" becomes "346001122", and a number with
    // no digits fails at once.
    const std::string digits = whatsapp_phone_digits(to_phone);
    if (digits.empty()) return core::Err(tr("no phone number", "no hay número de teléfono"));

    // The app link is tried first. Only if it fails to open is the web link tried, and only the
    // web link's error is returned.
    if (!open_url(whatsapp_app_link(digits, body), imp::is_spanish())) {
      if (auto web = open_url(whatsapp_web_link(digits, body), imp::is_spanish()); !web)
        return core::Err(web.error());
    }
    // The budget starts once a link has opened. It covers finding the client, bringing it to the
    // front and seeing the text in the field.
    deadline_ = now() + kWhatsappBudget;

    const auto client = find_client();
    if (!client)
      return core::Err(tr("WhatsApp doesn't appear to be running", "WhatsApp no parece estar abierto"));
    const auto& desktop = services_.desktop;
    // Whether the manager raised it shows in the front test below.
    if (desktop.workspace) (void)desktop.workspace->activate(client->pid);
    const platform::ProcessId pid = client->pid;
    // A negative process id cannot be compared to the frontmost app or sent keys, so delivery
    // stops here.
    if (pid < 0) return core::Err(tr("WhatsApp has no process id", "WhatsApp no tiene un ID de proceso"));

    if (!wait_until([&] { return in_front(pid); }))
      return core::Err(tr("WhatsApp never became the frontmost app", "WhatsApp nunca pasó a primer plano"));

    const std::string wanted = trimmed(body);
    if (const auto value = paste::imp::focused_value(pid)) {
      const std::string there = trimmed(*value);
      // A non-empty field holding something other than the message is an earlier draft, and it is
      // refused rather than sent along. An empty wanted body skips this check.
      if (!there.empty() && there != wanted && !wanted.empty())
        return core::Err(tr("WhatsApp already has a draft in this chat — send or clear it first",
                            "WhatsApp ya tiene un borrador en este chat — envíalo o bórralo primero"));
    }
    // This waits for the link's text to appear in the focused field, so Return is pressed only
    // when the field holds exactly the trimmed body.
    if (!wait_until([&] { return holds(pid, wanted); }))
      return core::Err(tr("Couldn't send — check WhatsApp for an existing draft in that chat",
                          "No se pudo enviar — revisa si hay un borrador existente en ese chat"));

    // On X11 there is no permission to grant: keys can be sent when the server offers XTEST.
    if (!desktop.key_synth || !desktop.trust || !desktop.trust->is_trusted())
      return core::Err(std::string(
          "no Accessibility permission — cannot send keystrokes (the X server must offer the XTEST "
          "extension; enable it, then relaunch)"));
    // A key that does not arrive shows as a field that never changes.
    (void)desktop.key_synth->post_key_to_pid(pid, platform::key::kReturn, true, 0);
    (void)desktop.key_synth->post_key_to_pid(pid, platform::key::kReturn, false, 0);

    // This is a fresh deadline of its own: the message counts as sent only once the field no
    // longer holds it.
    deadline_ = now() + kWhatsappSentWait;
    if (!wait_until([&] { return !holds(pid, wanted); }))
      return core::Err(tr("couldn't confirm the message was actually sent",
                          "no se pudo confirmar que el mensaje se envió"));
    return {};
  }

 private:
  // All time comes from the services' clock and sleeper, not the system clock directly.
  std::chrono::nanoseconds now() const { return services_.clock->now(); }

  // Checks at once, then after every `poll` until the deadline has passed.
  template <class F>
  bool wait_until(F&& done, std::chrono::nanoseconds poll = kWhatsappFieldPoll) {
    for (;;) {
      // The condition is tried before the deadline, so one that is already met succeeds even after
      // the deadline has passed.
      if (done()) return true;
      if (now() >= deadline_) return false;
      services_.sleeper->sleep_for(poll);
    }
  }

  std::optional<platform::RunningApp> find_client() {
    std::optional<platform::RunningApp> found;
    const auto look = [&] {
      if (!services_.desktop.workspace) return false;
      for (auto& app : services_.desktop.workspace->running_apps()) {
        if (!is_whatsapp_app(app)) continue;
        // The first matching client that is still launching ends this look with false, so the next
        // poll tries again instead of taking a later match.
        if (!app.finished_launching) return false;
        found = std::move(app);
        return true;
      }
      return false;
    };
    // Launch polling uses its own interval but the same deadline set in run.
    if (!wait_until(look, kWhatsappLaunchPoll)) return std::nullopt;
    return found;
  }

  bool in_front(platform::ProcessId pid) const {
    if (!services_.desktop.workspace) return false;
    const auto front = services_.desktop.workspace->frontmost_app();
    return front && front->pid == pid;
  }

  static bool holds(platform::ProcessId pid, const std::string& wanted) {
    const auto value = paste::imp::focused_value(pid);
    // Only the focused field's value is read, and it is compared with the wanted text after
    // trimming; an unreadable field counts as not holding it.
    return value && trimmed(*value) == wanted;
  }

  const runtime::Services& services_;
  // Set by run before each wait.
  std::chrono::nanoseconds deadline_{};
};

}  // namespace

Json PendingWhatsapp::to_json() const {
  return Json{{"to_name", to_name}, {"to_phone", to_phone}, {"body", body}, {"body_cursor", body_cursor}};
}

PendingWhatsapp whatsapp_card(std::string to_name, std::string to_phone, std::string_view message) {
  // The body is trimmed and the cursor placed at its end, counted in UTF-16 units. For example,
  // "héllo" gives 5, though it is 6 bytes.
  PendingWhatsapp card{std::move(to_name), std::move(to_phone), trimmed(message), 0};
  card.body_cursor = core::text::utf16_length(card.body);
  return card;
}

std::string whatsapp_phone_digits(std::string_view to_phone) {
  std::string digits;
  // Trimming happens first; then only ASCII digits are kept, in order.
  for (const char c : core::text::trim(to_phone))
    if (c >= '0' && c <= '9') digits += c;
  return digits;
}

std::string whatsapp_app_link(std::string_view digits, std::string_view body) {
  // The digits go in as they are; only the body is percent-encoded.
  return "whatsapp://send?phone=" + std::string(digits) + "&text=" + core::text::percent_encode(body);
}

std::string whatsapp_web_link(std::string_view digits, std::string_view body) {
  return std::string(kWebSendLink) + "?phone=" + std::string(digits) + "&text=" + core::text::percent_encode(body);
}

bool is_whatsapp_app(const platform::RunningApp& app) {
  const auto names = [](const std::optional<std::string>& part) {
    // This is a case-insensitive substring test on the bundle id or the instance name. A missing
    // one does not match.
    return part && core::text::to_lower(*part).find("whatsapp") != std::string::npos;
  };
  return names(app.bundle_id) || names(app.instance);
}

std::optional<ContactMatch> contact_whatsapp(const std::string& text) {
  const auto all = contacts::list_contacts();
  if (!all) return std::nullopt;
  const core::contacts::ContactStore store{*all};
  // The phrasing parser is tried first and gives the name and message. Failing that, the whole
  // trimmed text is looked up as a contact name, which must have a phone, and the message is left
  // empty. A contact-list failure gives nothing.
  if (auto resolved = store.resolve_send_whatsapp(text))
    return ContactMatch{resolved->first.name, resolved->first.email, resolved->first.phone, resolved->second};
  const auto* found = store.find(core::text::trim(text));
  if (!found || !found->phone) return std::nullopt;
  return ContactMatch{found->name, found->email, found->phone, ""};
}

void stage_whatsapp(base::EventSink& app, const PendingWhatsapp& card) {
  // The card is put before the event is emitted, so a confirm started from the card finds it. The
  // draft is counted even if it is later discarded.
  put(card);
  hub::stats_slot().record([](core::stats::StatsStore& s) {
    s.record_whatsapp_drafted(runtime::unix_now());
    return true;
  });
  (void)app.emit(base::Window::Overlay, event::kWhatsappConfirm, card.to_json());
  overlay_window();
}

void stage_blank_whatsapp(base::EventSink& app, const std::string& text) {
  stage_whatsapp(app, whatsapp_card("", "", text));
}

void whatsapp_to_contact(base::EventSink& app, const std::string& text) {
  if (const auto contact = contact_whatsapp(text)) {
    stage_whatsapp(app, whatsapp_card(contact->name, contact->phone.value_or(""), contact->message));
    return;
  }
  // A contact that is there but has no number is told apart from one that is not there at all.
  bool known = false;
  if (const auto all = contacts::list_contacts()) {
    const core::contacts::ContactStore store{*all};
    // A contact is known if either lookup finds it, whatever numbers it has.
    known = store.resolve_send_any(text) || store.find(core::text::trim(text)) != nullptr;
  }
  if (known)
    status_text(app,
                tr("That contact doesn't have a WhatsApp number saved",
                   "Ese contacto no tiene un número de WhatsApp guardado"),
                false);
  else
    status_text(app, tr("Error: Couldn't find that contact", "Error: no se encontró ese contacto"), false);
}

core::Status confirm_pending_whatsapp(const std::string& to_phone, const std::string& body) {
  // Because the record is taken first, a concurrent confirm or discard finds nothing. Every
  // failure after this point puts it back.
  auto taken = take();
  if (!taken) return core::Err(tr("Nothing staged to send", "No hay nada preparado para enviar"));
  // A blank number keeps the card pending and never starts delivery.
  if (core::text::trim(to_phone).empty()) {
    put(std::move(*taken));
    return core::Err(tr("Enter a phone number first", "Ingresa un número de teléfono primero"));
  }
  const auto& services = runtime::current().services();
  if (auto delivered = Delivery(services).run(to_phone, body); !delivered) {
    runtime::log_line("[kobu] whatsapp delivery failed: " + delivered.error());
    // Events may be absent. Then nothing is shown, and the returned Status is the only report.
    if (services.events) status_result(*services.events, "", delivered.error());
    put(std::move(*taken));
    return delivered;
  }
  // A sent message is counted only after the field was seen to empty.
  hub::stats_slot().record([](core::stats::StatsStore& s) {
    s.record_whatsapp_sent(runtime::unix_now());
    return true;
  });
  if (services.events) status_text(*services.events, tr("Sent", "Enviado"), true);
  return {};
}

// Returns true only when a record was pending, and that record is dropped.
bool discard_pending_whatsapp() { return take().has_value(); }

}  // namespace tavlo::app::dispatch
