// An XCB reply, freed at the end of its scope.
#pragma once

#include <cstdlib>

namespace wombi::platform {

template <class T>
struct Reply {
  T* r = nullptr;
  explicit Reply(T* p) : r(p) {}
  ~Reply() { std::free(r); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  T* operator->() const { return r; }
  explicit operator bool() const { return r != nullptr; }
};

}  // namespace wombi::platform
