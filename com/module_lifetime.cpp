/*
 * Keeps the two counts that decide whether the module may unload, and the critical section behind
 * ModuleLockGuard. StartModule must succeed before a guard is made, and none may be alive at
 * StopModule.
 */
#include "com/module_lifetime.h"

namespace lyrscan {

namespace {

HINSTANCE module_instance = nullptr;
LONG object_count = 0;
LONG server_locks = 0;
CRITICAL_SECTION module_lock;
bool module_lock_ready = false;

// Swapping 0 for 0 changes nothing and returns the current value atomically.
LONG Read(LONG& count) noexcept { return InterlockedCompareExchange(&count, 0, 0); }

}  // namespace

bool StartModule(HINSTANCE instance) noexcept {
  module_instance = instance;
  module_lock_ready = InitializeCriticalSectionEx(&module_lock, 0, 0) != FALSE;
  return module_lock_ready;
}

void StopModule() noexcept {
  // A failed attach is followed by a detach, which must not delete a lock that was never
  // initialized.
  if (!module_lock_ready) return;
  DeleteCriticalSection(&module_lock);
  module_lock_ready = false;
}

HINSTANCE ModuleInstance() noexcept { return module_instance; }

void AddModuleUse() noexcept { InterlockedIncrement(&object_count); }
void RemoveModuleUse() noexcept { InterlockedDecrement(&object_count); }

void LockServer(bool lock) noexcept {
  if (lock) {
    InterlockedIncrement(&server_locks);
    return;
  }
  // Decrement only a count above zero, so a stray unlock changes nothing.
  for (LONG seen = Read(server_locks); seen > 0;) {
    // If another thread moved the count from 2 to 1 first, the swap fails and returns 1, and the
    // loop tries again from there.
    const LONG before = InterlockedCompareExchange(&server_locks, seen - 1, seen);
    if (before == seen) return;
    seen = before;
  }
}

bool ModuleInUse() noexcept { return Read(object_count) != 0 || Read(server_locks) != 0; }

ModuleLockGuard::ModuleLockGuard() noexcept { EnterCriticalSection(&module_lock); }
ModuleLockGuard::~ModuleLockGuard() { LeaveCriticalSection(&module_lock); }

}  // namespace lyrscan
