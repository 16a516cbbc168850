/*
 * Registers the template commands on the bridge, each reading the call's arguments and working
 * through the template library or the templates slot. Replies take the documents helpers' success,
 * failed and cancelled forms, or plain JSON with null for a cancel or a refusal. The dialog
 * commands build their QuitHold only after the dialog returned a path, so it spans the file work
 * and not the wait, and they turn anything thrown into Unknown or null.
 */
#include <algorithm>
#include <system_error>

#include "app/documents/library.h"
#include "app/hub/store_slots.h"
#include "app/runtime/quit_holds.h"
#include "app/runtime/runtime.h"
#include "app/settings/settings_hooks.h"
#include "app/templates/templates.h"
#include "core/crypto/lock_set.h"
#include "core/crypto/storage_issues.h"
#include "core/storage/labels.h"
#include "core/templates/fill.h"
#include "core/text/unicode.h"

namespace tavlo::app::templates {

namespace fs = std::filesystem;
using bridge::Call;
using bridge::Reply;
using core::documents::TemplateFailure;
using core::json::Json;
using core::templates::TemplateEntry;
using core::templates::TemplateStore;
using core::templates::Values;
using documents::cancelled;
using documents::failed;
using documents::success;

namespace {

// Each key of the JSON object becomes one variable name, with its value read as a string, e.g.
// {"city":"Oslo"} gives city → Oslo.
Values values_of(const Json& map) {
  Values out;
  for (const auto& [k, v] : map.items()) out.emplace(k, v.get<std::string>());
  return out;
}

// Shared by both add commands: a failure kind goes to the page as it is, and a new entry goes as
// its JSON.
Reply added_reply(const core::Result<TemplateEntry, TemplateFailure>& added) {
  if (!added) return failed(added.error());
  return success(added->to_json());
}

// `filter`: the filter's name, shown beside the chooser's buttons in the application's language.
platform::DialogRequest open_request(std::string filter, std::vector<std::string> extensions) {
  platform::DialogRequest r;
  r.kind = platform::DialogRequest::Kind::OpenFile;
  r.filters = {{std::move(filter), std::move(extensions)}};
  return r;
}

}  // namespace

void register_template_commands(bridge::CommandRegistry& d) {
  d.register_handler("get_templates", [](const Call&) -> Reply {
    // When `with` yields nothing, as for a store that is not loaded, the page gets an empty list
    // rather than an error.
    return hub::templates_slot()
        .with([](TemplateStore& s) {
          Json list = Json::array();
          for (const auto& e : s.items) list.push_back(e.to_json());
          return list;
        })
        .value_or(Json::array());
  });

  // The dialog commands run on pool threads, where a dialog may wait as long as the user
  // takes; a failure that escapes the work is answered as the command's failure.
  d.register_handler("add_template", [](const Call&) -> Reply {
    try {
      const auto picked = runtime::ask_dialog(open_request(hotkey::imp::tr("Templates", "Plantillas"), {"docx", "txt"}));
      if (!picked) return cancelled();
      const runtime::QuitHold importing;
      return added_reply(template_add(documents::stem_or(*picked, "Template"), *picked));
    } catch (const std::exception&) {
      // Covers both the dialog and the import: whatever they throw reaches the page as an Unknown
      // failure.
      return failed(TemplateFailure::Unknown);
    }
  });

  d.register_handler("add_template_from_text", [](const Call& call) -> Reply {
    const auto name = call.args.get<std::string>("name");
    const auto content = call.args.get<std::string>("content");
    // No dialog here: the typed name and text go to the library verbatim, and a text whose
    // variables cannot be found is refused as TemplateUnparseable.
    return added_reply(template_add_text(name, content));
  });

  d.register_handler("rename_template", [](const Call& call) -> Reply {
    const auto id = call.args.get<std::uint64_t>("id");
    const auto name = call.args.get<std::string>("name");
    auto& slot = hub::templates_slot();
    // The reply is true only when the store is loaded and lists the id; the save's own result is
    // dropped and does not change the reply.
    return Json(slot.with([&](TemplateStore& s) {
                      const auto it = std::find_if(s.items.begin(), s.items.end(), [id](const TemplateEntry& e) { return e.id == id; });
                      if (it == s.items.end()) return false;
                      it->name = name;
                      (void)s.save(slot.path());
                      return true;
                    }).value_or(false));
  });

  d.register_handler("remove_template", [](const Call& call) -> Reply {
    const auto id = call.args.get<std::uint64_t>("id");
    auto& slot = hub::templates_slot();
    const auto removed = slot.with([&](TemplateStore& s) {
                           // The entry is taken out and the list saved first; the label and the
                           // file are dealt with after `with`, and only when an entry came back.
                           auto taken = s.remove(id);
                           if (taken) (void)s.save(slot.path());
                           return taken;
                         }).value_or(std::nullopt);
    if (!removed) return Json(false);
    const std::string label = core::storage::template_label(id);
    core::crypto::unlock_store(label);
    core::crypto::clear_storage_issues_for(label);
    std::error_code ec;
    fs::remove(templates_folder() / removed->file_name, ec);  // already gone is fine
    return Json(true);
  });

  d.register_handler("generate_from_template", [](const Call& call) -> Reply {
    const auto id = call.args.get<std::uint64_t>("id");
    const Values values = values_of(call.args.value("values"));
    try {
      const auto entry = template_get(id);
      if (!entry) return failed(TemplateFailure::Unknown);
      platform::DialogRequest request;
      request.kind = platform::DialogRequest::Kind::SaveFile;
      // The save dialog proposes the template's name with its kind's extension, e.g. a DOCX
      // template named Invoice offers Invoice.docx.
      request.default_name =
          entry->name + (entry->kind == core::templates::TemplateKind::Docx ? ".docx" : ".txt");
      const auto chosen = runtime::ask_dialog(request);
      if (!chosen) return cancelled();
      const runtime::QuitHold generating;
      // A fill or write failure keeps its kind from template_generate, which records the values
      // and the count only on success.
      if (auto made = template_generate(id, values, *chosen); !made) return failed(made.error());
      return success(nullptr);
    } catch (const std::exception&) {
      return failed(TemplateFailure::Unknown);
    }
  });

  d.register_handler("fill_template_text", [](const Call& call) -> Reply {
    const auto id = call.args.get<std::uint64_t>("id");
    const Values values = values_of(call.args.value("values"));
    const auto entry = template_get(id);
    // Only text templates can be answered as text; a DOCX one is refused as Unknown, the same as a
    // missing id.
    if (!entry || entry->kind != core::templates::TemplateKind::Text) return failed(TemplateFailure::Unknown);
    const auto content = read_template_bytes(*entry);
    if (!content) return failed(TemplateFailure::StoredTemplateUnavailable);
    const auto filled = core::templates::fill_template(*content, entry->kind, values);
    if (!filled) return failed(TemplateFailure::TemplateRewriteFailed);
    // The reply carries the filled text as a JSON string, so text that is not valid UTF-8 is
    // refused here rather than sent.
    if (!core::text::is_valid_utf8(*filled)) return failed(TemplateFailure::Unknown);
    remember_values(id, values);
    record_generation(1);
    return success(*filled);
  });

  d.register_handler("import_bulk_csv", [](const Call& call) -> Reply {
    const auto id = call.args.get<std::uint64_t>("id");
    try {
      const auto picked = runtime::ask_dialog(open_request("CSV", {"csv"}));
      // A cancelled dialog answers null, the same as an unreadable file further down.
      if (!picked) return Json(nullptr);
      const runtime::QuitHold importing;
      const auto imported = template_import_csv(id, *picked);
      // The rows matched to the template's variables, and whether the file held more than
      // kMaxBulkRows (500) of them.
      if (imported) return imported->to_json();
      // Told apart from a cancel, so that the page can say why nothing came in.
      switch (imported.error()) {
        case CsvRefusal::TooLarge: return Json{{"failure", "TooLarge"}};
        case CsvRefusal::NotOrdinaryFile: return Json{{"failure", "NotOrdinaryFile"}};
        case CsvRefusal::Unreadable: break;
      }
      return Json(nullptr);
    } catch (const std::exception&) {
      return Json(nullptr);
    }
  });

  d.register_handler("pick_bulk_output_folder", [](const Call&) -> Reply {
    try {
      platform::DialogRequest request;
      request.kind = platform::DialogRequest::Kind::ChooseFolder;
      const auto chosen = runtime::ask_dialog(request);
      // A closed dialog answers null; the chosen folder is checked again when a bulk run names it.
      if (!chosen) return Json(nullptr);
      // Shown to the user and sent back as text: bytes that are no UTF-8 become U+FFFD.
      return Json(core::text::encode(core::text::decode(chosen->string())));
    } catch (const std::exception&) {
      return Json(nullptr);
    }
  });

  d.register_handler("bulk_generate_from_template", [](const Call& call) -> Reply {
    const auto id = call.args.get<std::uint64_t>("id");
    std::vector<Values> rows;
    for (const auto& row : call.args.value("rows")) rows.push_back(values_of(row));
    const auto pattern = call.args.get<std::string>("filenamePattern");
    const auto dest = call.args.get<std::string>("destDir");
    // "" or ".." would write into the process's working folder or its parent, and a NUL byte
    // would cut the folder short where the files are created: refused before anything is written.
    if (!output_folder(dest)) return bridge::reject("destDir must be an absolute path without NUL bytes");
    try {
      // Checks the folder once more and answers null for no rows, more than kMaxBulkRows, an
      // unknown id or an unreadable template; e.g. 501 rows give null and write nothing.
      const auto result = template_bulk_generate(id, rows, pattern, dest);
      return result ? result->to_json() : Json(nullptr);
    } catch (const std::exception&) {
      return Json(nullptr);
    }
  });

  d.register_handler("open_bulk_output_folder", [](const Call& call) -> Reply {
    const auto dest = call.args.get<std::string>("destDir");
    // The page names the folder: only an absolute path to a folder that exists goes to the
    // desktop's opener, never a file, a link or a word the opener would read as an option.
    std::error_code ec;
    const auto folder = output_folder(dest);
    // The error_code form makes a failed check answer false instead of throwing.
    if (!folder || !fs::is_directory(*folder, ec)) return Json(false);
    // The opener service may be missing; true needs both the service and a value from open_target.
    const auto opener = runtime::current().services().opener;
    return Json(opener && opener->open_target(folder->string()).has_value());
  });
}

}  // namespace tavlo::app::templates
