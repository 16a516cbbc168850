/*
 * Builds the texts for cloud paths that cannot run: a fixed line for a build without cloud
 * instructions, and a CloudKeyProblem for a failed key check.
 */
#include "app/dispatch/actions/unavailable.h"

#include "app/dispatch/voice_actions.h"
#include "app/settings/settings_hooks.h"
#include "core/cloud/result.h"

namespace tavlo::app::dispatch {

using hotkey::imp::tr;

std::string cloud_unavailable_text() {
  return tr("Cloud instructions aren't available in this version",
            "Las instrucciones en la nube no están disponibles en esta versión");
}

CloudKeyProblem cloud_key_problem(const core::cloud::CloudError& error) {
  // Only NoApiKey gets the missing-key text. Every other code gets the text about the keyring
  // being unreachable.
  const bool missing = error.code == core::cloud::CloudErrorCode::NoApiKey;
  std::string text = missing ? tr("No API key saved for this provider. Add one in Cloud to use cloud actions.",
                                  "No hay ninguna clave de API guardada para este proveedor. Agrega una en Nube para "
                                  "usar las acciones en la nube.")
                             : tr("Tavlo couldn't reach your desktop keyring to read the API key. Unlock it and try again.",
                                  "Tavlo no pudo acceder al depósito de claves del escritorio para leer la clave de "
                                  "API. Desbloquéalo e "
                                  "inténtalo de nuevo.");
  // The error code's enum name goes first. needs_settings, judged from the same error, fills the
  // last field.
  return CloudKeyProblem{std::string(core::json::enum_name(error.code)), std::move(text),
                         core::cloud::needs_settings(error)};
}

}  // namespace tavlo::app::dispatch
