// What every object of a module holds: its reference count, changed only with
// interlocked operations, and one count of the module's lock count for as
// long as it lives.
#pragma once

#include <windows.h>

#include "com/module_lifetime.h"

namespace lyrscan {

class ModuleObject {
 protected:
  ModuleObject() noexcept { LockModule(); }
  ~ModuleObject() { UnlockModule(); }
  ModuleObject(const ModuleObject&) = delete;
  ModuleObject& operator=(const ModuleObject&) = delete;

  ULONG AddReference() noexcept { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  // Destroys `self` with the last reference.
  template <typename Self>
  ULONG ReleaseReference(Self* self) noexcept {
    const LONG count = InterlockedDecrement(&references_);
    if (count == 0) delete self;
    return static_cast<ULONG>(count);
  }

 private:
  LONG references_ = 1;
};

}  // namespace lyrscan
