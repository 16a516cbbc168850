/*
 * Answers file dialogs from files in a folder: ask logs each request, then takes the first line of
 * the answers file as the chosen path and writes the remaining lines back. The mutex serialises
 * requests within the process, so two dialogs never take the same answer.
 */
#include "platform/fake/folder_file_dialogs.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/json/json.h"
#include "core/storage/atomic_write.h"

namespace tavlo::platform::fake {

namespace fs = std::filesystem;
using core::json::Json;

std::optional<fs::path> FolderFileDialogs::ask(const DialogRequest& request) {
  std::lock_guard lock(mu_);
  Json filters = Json::array();
  for (const auto& f : request.filters) filters.push_back(Json{{"name", f.name}, {"extensions", f.extensions}});
  {
    std::ofstream log(folder_ / "requests.jsonl", std::ios::app);
    log << Json{{"kind", std::string(dialog_kind_name(request.kind))},
                {"title", request.title},
                {"default_name", request.default_name},
                {"filters", std::move(filters)}}
               .dump()
        << "\n";
  }
  const fs::path answers = folder_ / "answers";
  std::ifstream in(answers);
  // A missing answers file, or one with no line, answers as cancelled; an empty first line cancels
  // too, but is still taken off the file.
  if (!in) return std::nullopt;
  std::string first;
  const bool any = static_cast<bool>(std::getline(in, first));
  std::stringstream rest;
  rest << in.rdbuf();
  in.close();
  if (!any) return std::nullopt;
  // The rest goes back whole, so a test writing the next answer never sees half.
  const std::string left = rest.str();
  (void)core::storage::write_atomic(answers, core::crypto::Bytes(left.begin(), left.end()));
  if (first.empty()) return std::nullopt;
  return fs::path(first);
}

std::shared_ptr<FileDialogs> folder_dialogs_from_environment() {
  const char* folder = std::getenv("TAVLO_TEST_DIALOG_FOLDER");
  // An unset or empty variable gives nullptr.
  if (!folder || !*folder) return nullptr;
  return std::make_shared<FolderFileDialogs>(folder);
}

}  // namespace tavlo::platform::fake
