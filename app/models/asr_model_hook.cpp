/*
 * Keeps one speech-model loader per runtime behind a mutex; setting an empty loader clears it.
 * Loading copies the pointer under the lock and calls the loader outside it.
 */
#include "app/models/asr_model_hook.h"
#include "app/runtime/runtime.h"

#include <memory>
#include <mutex>

namespace tavlo::app::models {

namespace {

struct Slot {
  std::mutex mutex;
  std::shared_ptr<const LoadAsrModel> loader;
};

Slot& slot() { return *runtime::part<Slot>(); }

}  // namespace

void set_load_asr_model(LoadAsrModel loader) {
  // An empty function is stored as null, so load_asr_model skips it.
  auto next = loader ? std::make_shared<const LoadAsrModel>(std::move(loader)) : nullptr;
  std::lock_guard lock(slot().mutex);
  slot().loader = std::move(next);
}

void load_asr_model() {
  std::shared_ptr<const LoadAsrModel> loader;
  {
    std::lock_guard lock(slot().mutex);
    // The shared copy keeps this loader alive even if another one is set during the call.
    loader = slot().loader;
  }
  // Called without the lock: loading a model takes seconds.
  if (loader) (*loader)();
}

}  // namespace tavlo::app::models
