/*
 * Registers four hub commands that pass model work to the downloader. One reports every download
 * status as a JSON array; the other three hand the shared app handle and one or more model kinds
 * to the downloader, then reply with JSON null.
 */
#include "app/models/model_commands.h"

#include "app/models/downloader.h"

namespace tavlo::app::models {

namespace {
using bridge::Call;
using bridge::Reply;
using core::json::Json;
using core::model::ModelKind;
}  // namespace

void register_model_commands(bridge::CommandRegistry& d, AppHandlePtr app) {
  d.register_handler("get_download_status", [](const Call&) -> Reply {
    Json out = Json::array();
    // Each status becomes one array element through its own to_json, in the order statuses()
    // yields them.
    for (const auto& status : downloader::statuses()) out.push_back(status.to_json());
    return out;
  });
  d.register_handler("start_onboarding_downloads", [app](const Call&) -> Reply {
    // The first-run set: three kinds passed together in a single ensure call.
    downloader::ensure(app, {ModelKind::asr_small, ModelKind::cleanup_half, ModelKind::asr_base});
    return Json(nullptr);
  });
  d.register_handler("download_model", [app](const Call& call) -> Reply {
    downloader::ensure(app, {call.args.get<ModelKind>("kind")});
    return Json(nullptr);
  });
  d.register_handler("force_redownload_model", [app](const Call& call) -> Reply {
    downloader::force_redownload(app, call.args.get<ModelKind>("kind"));
    return Json(nullptr);
  });
}

}  // namespace tavlo::app::models
