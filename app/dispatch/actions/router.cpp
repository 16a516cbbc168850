/*
 * Turns a parsed command and its words into one action, and carries the simple actions that need
 * no card. In run_text_command, a visitor picks the handler from the command's alternative. The
 * handlers build and open search links, copy text or add a task. Each outcome reaches the overlay
 * as one status through status_text or status_result, and failures to open or copy are also
 * logged. The two URL builders only build strings, and the search actions share them.
 */
#include "app/dispatch/actions/router.h"

#include <type_traits>
#include <variant>

#include "app/dispatch/actions/cards.h"
#include "app/dispatch/actions/email.h"
#include "app/dispatch/actions/handoffs.h"
#include "app/dispatch/actions/whatsapp.h"
#include "app/dispatch/open.h"
#include "app/dispatch/voice_actions.h"
#include "app/settings/settings_hooks.h"
#include "app/hub/tasks.h"
#include "app/paste/paste.h"
#include "app/runtime/runtime.h"
#include "core/text/unicode.h"
#include "core/text/url.h"

namespace tavlo::app::dispatch {

namespace cmd = core::command;
using hotkey::imp::is_spanish;
using hotkey::imp::tr;

namespace {

// These are the three link bases. The percent-encoded query is appended straight after the search
// bases, so those two must end in "q=".
constexpr std::string_view kDriveHome = "https://drive.google.com/drive/my-drive";
constexpr std::string_view kDriveSearch = "https://drive.google.com/drive/search?q=";
constexpr std::string_view kWebSearch = "https://www.google.com/search?q=";

}  // namespace

// A query of only white space trims to empty and gets the home page. Otherwise, for example, "
// tax forms " becomes the search base plus the percent-encoded "tax forms".
std::string drive_search_url(std::string_view query) {
  const auto q = core::text::trim(query);
  if (q.empty()) return std::string(kDriveHome);
  return std::string(kDriveSearch) + core::text::percent_encode(q);
}

// Unlike drive_search_url, this has no blank case: an empty query gives the bare results base.
// That is why search_google checks for blankness before calling it.
std::string web_search_url(std::string_view query) {
  return std::string(kWebSearch) + core::text::percent_encode(core::text::trim(query));
}

void search_drive(base::EventSink& app, std::string_view query) {
  // A failed open is logged and shown as an error status with no success text. It returns before
  // the success line.
  if (auto opened = open_url(drive_search_url(query), is_spanish()); !opened) {
    runtime::log_line("[kobu] drive search failed to open: " + opened.error());
    status_result(app, "", opened.error());
    return;
  }
  status_text(app, tr("Opened in Google Drive", "Abierto en Google Drive"), true);
}

void search_google(base::EventSink& app, std::string_view query) {
  // The check runs before any link is built. A blank query only shows "No search query" and never
  // opens an empty results page.
  if (core::text::trim(query).empty()) {
    status_text(app, tr("No search query", "Sin consulta de búsqueda"), false);
    return;
  }
  if (auto opened = open_url(web_search_url(query), is_spanish()); !opened) {
    runtime::log_line("[kobu] google search failed to open: " + opened.error());
    status_result(app, "", opened.error());
    return;
  }
  status_text(app, tr("Opened in Google", "Abierto en Google"), true);
}

void copy_text(base::EventSink& app, const std::string& text) {
  auto copied = paste::imp::set_clipboard_text(text);
  if (!copied) runtime::log_line("[kobu] copy failed: " + copied.error());
  // status_result gets the success text and, only on failure, the clipboard error, so one call
  // covers both outcomes.
  status_result(app, tr("Copied", "Copiado"), copied ? std::nullopt : std::optional(copied.error()));
}

bool add_task(base::EventSink& app, const std::string& text) {
  // Only whether adding and saving succeeded is kept. The store's own error text is dropped for a
  // fixed line, and the bool lets callers react.
  const bool added = tasks::add_task_and_save(text).has_value();
  status_result(app, tr("Added to Tasks", "Añadido a Tareas"),
                added ? std::nullopt
                      : std::optional<std::string>(tr("Couldn't add task", "no se pudo añadir la tarea")));
  return added;
}

void run_text_command(base::EventSink& app, const cmd::Command& command, const std::string& text,
                      std::uint64_t now_unix, std::int32_t tz_offset_minutes) {
  // std::visit with if constexpr chooses the branch at compile time from the variant's
  // alternative. An alternative with no branch falls through the chain and does nothing.
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, cmd::Copy>) {
          copy_text(app, text);
        } else if constexpr (std::is_same_v<C, cmd::AddTask>) {
          (void)add_task(app, text);
        } else if constexpr (std::is_same_v<C, cmd::AddReminder>) {
          // Only a reminder uses the clock and the time-zone offset; every other action takes just
          // the text.
          stage_reminder(app, text, now_unix, tz_offset_minutes);
        } else if constexpr (std::is_same_v<C, cmd::BlankEmail>) {
          stage_blank_email(app, text);
        } else if constexpr (std::is_same_v<C, cmd::BlankEmailTo>) {
          email_to_contact(app, text);
        } else if constexpr (std::is_same_v<C, cmd::BlankWhatsapp>) {
          stage_blank_whatsapp(app, text);
        } else if constexpr (std::is_same_v<C, cmd::BlankWhatsappTo>) {
          whatsapp_to_contact(app, text);
        } else if constexpr (std::is_same_v<C, cmd::ShowDocument>) {
          show_document(app, text);
        } else if constexpr (std::is_same_v<C, cmd::FillOutTemplate>) {
          open_template(app, text);
        } else if constexpr (std::is_same_v<C, cmd::SearchDrive>) {
          search_drive(app, text);
        } else if constexpr (std::is_same_v<C, cmd::SearchGoogle>) {
          search_google(app, text);
        }
      },
      command);
}

}  // namespace tavlo::app::dispatch
