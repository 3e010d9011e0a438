// A module's class table: one entry per creatable class, each caching its
// class factory from the first DllGetClassObject until the module unloads.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <span>

namespace lyrscan {

struct ClassEntry {
  const CLSID* class_id;
  HRESULT (*create_factory)(IClassFactory**) noexcept;
  std::atomic<IClassFactory*> factory{nullptr};
};

// DllGetClassObject over `table`: the cached factory asked for `iid`,
// created under the module lock on first use.
HRESULT GetClassObject(std::span<ClassEntry> table, REFCLSID class_id, REFIID iid, void** object) noexcept;

// At unload: the table's own references.
void ReleaseClassFactories(std::span<ClassEntry> table) noexcept;

}  // namespace lyrscan
