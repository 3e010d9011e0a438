// The owner of a safe array, beside the host's owners of interface pointers,
// strings and variants.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <utility>

#include "host/owners.h"

namespace lyrscan {

class UniqueSafeArray {
 public:
  UniqueSafeArray() = default;
  explicit UniqueSafeArray(SAFEARRAY* array) : array_(array) {}
  UniqueSafeArray(const UniqueSafeArray&) = delete;
  UniqueSafeArray& operator=(const UniqueSafeArray&) = delete;
  ~UniqueSafeArray() {
    if (array_ != nullptr) SafeArrayDestroy(array_);
  }

  SAFEARRAY* Get() const { return array_; }
  // Hands the array to the caller.
  SAFEARRAY* Detach() { return std::exchange(array_, nullptr); }

 private:
  SAFEARRAY* array_ = nullptr;
};

}  // namespace lyrscan
