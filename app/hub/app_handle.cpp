/*
 * Keeps the handle in a OnceCell reached through runtime::part: store_app_handle sets it, and
 * app_handle returns a copy of it or null before then.
 */
#include "app/hub/app_handle.h"

#include "app/base/once_cell.h"
#include "app/runtime/runtime.h"

namespace tavlo::app::hub {

namespace {
struct AppHandleCell {
  base::OnceCell<std::shared_ptr<base::EventSink>> cell;
};
}  // namespace

void store_app_handle(std::shared_ptr<base::EventSink> app) { runtime::part<AppHandleCell>()->cell.set(std::move(app)); }

std::shared_ptr<base::EventSink> app_handle() {
  const auto* app = runtime::part<AppHandleCell>()->cell.get();
  return app ? *app : nullptr;
}

}  // namespace tavlo::app::hub
