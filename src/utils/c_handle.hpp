#pragma once
// Owning handles for objects of C libraries, each released by its library's own function.
#include <memory>

namespace utils {

template <auto Release>
struct ReleasedBy {
  template <class T>
  void operator()(T* handle) const {
    Release(handle);
  }
};

template <class T, auto Release>
using CHandle = std::unique_ptr<T, ReleasedBy<Release>>;

}  // namespace utils
