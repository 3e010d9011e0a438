// What keeps an in-process server loaded: its living objects, the callers'
// references to its class factories and the LockServer locks; and the module
// lock that guards what the module caches. Each module links its own copy.
#pragma once

#include <windows.h>

namespace lyrscan {

// DllMain's attach and detach: the instance handle and the module lock.
bool StartModule(HINSTANCE instance) noexcept;
void StopModule() noexcept;
HINSTANCE ModuleInstance() noexcept;

// The module's use count: one per living object and per caller reference
// to a class factory (com/com_object.h moves it).
void AddModuleUse() noexcept;
void RemoveModuleUse() noexcept;

// IClassFactory::LockServer. The locks have a count of their own that never
// goes below zero, so an unlock without a lock cannot release what living
// objects hold.
void LockServer(bool lock) noexcept;

// DllCanUnloadNow's answer: nothing alive, nothing locked.
bool ModuleInUse() noexcept;

// Holds the module lock, the critical section that guards what the module
// caches, for one scope.
class ModuleLockGuard {
 public:
  ModuleLockGuard() noexcept;
  ~ModuleLockGuard();
  ModuleLockGuard(const ModuleLockGuard&) = delete;
  ModuleLockGuard& operator=(const ModuleLockGuard&) = delete;
};

}  // namespace lyrscan
