#pragma once

// Owning handles for GLib references that outlive one scope: members, or a reference handed on
// to an owner. A reference that ends with its scope uses g_autoptr instead.

#include <glib-object.h>

#include "base/owned_ptr.hpp"

namespace vantu::shell {

// Takes one reference: the pointer given must be one the caller owns (transfer full).
template <class T, auto Unref>
using GlibPtr = base::OwnedPtr<T, Unref>;

template <class T>
using GObjectPtr = GlibPtr<T, g_object_unref>;

// A new reference of its own to an object someone else holds.
template <class T>
GObjectPtr<T> gobject_ref(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

}  // namespace vantu::shell
