// A GObject held by a unique_ptr: the reference is dropped whichever way the scope is left.
#pragma once

#include <glib-object.h>

#include <memory>

namespace tavlo::platform {

struct GObjectUnref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectRef = std::unique_ptr<T, GObjectUnref>;

}  // namespace tavlo::platform
