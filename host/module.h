// The module's own state: its instance handle, its lock count and the module
// lock that guards what it caches.
#pragma once

#include <windows.h>

namespace lyrscan {

// The instance handle DllMain received.
HINSTANCE ModuleInstance();

// Every living object, client reference to the class factory and LockServer
// lock holds one count; the server may unload only at 0.
void LockModule();
void UnlockModule();
LONG ModuleLockCount();

// Holds the module lock (a critical section) for one scope.
class ModuleLockGuard {
 public:
  ModuleLockGuard();
  ~ModuleLockGuard();
  ModuleLockGuard(const ModuleLockGuard&) = delete;
  ModuleLockGuard& operator=(const ModuleLockGuard&) = delete;
};

}  // namespace lyrscan
