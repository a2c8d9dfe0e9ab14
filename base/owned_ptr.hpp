#pragma once

// The owning handle for a C library's objects: a unique_ptr whose deleter is the library's
// release function, given as a template argument so that the handle stays one pointer wide.

#include <memory>

namespace vantu::base {

template <class T, auto Release>
struct ReleaseWith {
  void operator()(T* pointer) const { Release(pointer); }
};

// Takes over the one reference (or allocation) the pointer stands for.
template <class T, auto Release>
using OwnedPtr = std::unique_ptr<T, ReleaseWith<T, Release>>;

}  // namespace vantu::base
