/*
 * Wires the running application together in a fixed order. First comes a downloader handle that
 * forwards progress events but resolves no bundled resource. Next is the start-up install with
 * default voice actions, then the optional model downloads and a background integrity check. Last,
 * every command group is registered on the given registry. The one downloader handle is shared
 * between the downloader and the model commands, so their progress goes to one event sink.
 */
#include "app/shell/application.h"

#include <string>

#include "app/cloud/cloud_commands.h"
#include "app/dispatch/actions/action_commands.h"
#include "app/dispatch/actions/app_voice_actions.h"
#include "app/shell/inline_commands.h"
#include "app/shell/commands/app_commands.h"
#include "app/shell/commands/permission_commands.h"
#include "app/shell/commands/storage_recovery.h"
#include "app/models/model_commands.h"
#include "app/documents/documents.h"
#include "app/hub/commands.h"
#include "app/settings/settings_commands.h"
#include "app/templates/templates.h"
#include "app/models/downloader.h"
#include "app/runtime/runtime.h"

namespace tavlo::app::shell {

namespace {

namespace imp = hotkey::imp;
using core::model::ModelKind;

// The resource resolver always returns an error, so no path is ever resolved through this handle.
models::AppHandlePtr downloader_handle(std::shared_ptr<base::EventSink> events) {
  auto app = std::make_shared<models::AppHandle>();
  app->events = std::move(events);
  app->resolve_resource = [](const std::string&) -> core::Result<std::filesystem::path> {
    return core::Err("this build carries no bundled resources");
  };
  return app;
}

}  // namespace

void build_application(const ApplicationOptions& options, bridge::CommandRegistry* commands) {
  // The model downloader gets its own handle first, for its progress events.
  auto app = downloader_handle(runtime::current().services().events);
  models::downloader::set_app_handle(app);

  // The application's own voice actions, unless a test brought its own.
  ApplicationOptions effective = options;
  // Working on a copy leaves the caller's options untouched. A null voice_actions is replaced, and
  // a set one is kept.
  if (!effective.voice_actions) effective.voice_actions = dispatch::make_app_voice_actions();
  imp::install(effective);

  if (options.check_models) {
    models::downloader::ensure(app, {ModelKind::asr_small, ModelKind::cleanup_half, ModelKind::asr_base});
    // The integrity result is discarded. The check runs on a spawned task, so build_application
    // does not wait for it.
    runtime::spawn([] { (void)models::downloader::verify_integrity(ModelKind::cleanup_half); });
  }

  // With a null registry everything above still runs, and only command registration is skipped.
  if (commands) {
    register_inline_commands(*commands);
    register_permission_commands(*commands);
    register_app_commands(*commands);
    register_storage_recovery_commands(*commands);
    models::register_model_commands(*commands, app);
    hotkey::register_settings_commands(*commands);
    hub::register_hub_commands(*commands);
    documents::register_document_commands(*commands);
    templates::register_template_commands(*commands);
    dispatch::register_voice_action_commands(*commands);
    cloud::register_cloud_commands(*commands);
  }
}

}  // namespace tavlo::app::shell
