#include "app/dispatch/actions/unavailable.h"

#include "app/dispatch/voice_actions.h"
#include "app/settings/settings_hooks.h"

namespace tavlo::app::dispatch {

using hotkey::imp::tr;

std::string cloud_unavailable_text() {
  return tr("Cloud instructions aren't available in this version",
            "Las instrucciones en la nube no están disponibles en esta versión");
}

}  // namespace tavlo::app::dispatch
