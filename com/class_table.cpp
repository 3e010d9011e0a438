/*
 * Finds a class's entry and hands out its factory, made once and then shared by all callers. The
 * table keeps the factory's first reference until ReleaseClassFactories, so a caller gets its own
 * through QueryInterface.
 */
#include "com/class_table.h"

#include "com/module_lifetime.h"

namespace lyrscan {

HRESULT GetClassObject(std::span<ClassEntry> table, REFCLSID class_id, REFIID iid, void** object) noexcept {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  ClassEntry* entry = nullptr;
  for (ClassEntry& candidate : table) {
    if (IsEqualCLSID(class_id, *candidate.class_id)) entry = &candidate;
  }
  if (entry == nullptr) return CLASS_E_CLASSNOTAVAILABLE;

  // The acquire pairs with the release store below, so a thread that sees the pointer also sees a
  // fully built factory without locking.
  IClassFactory* factory = entry->factory.load(std::memory_order_acquire);
  if (factory == nullptr) {
    ModuleLockGuard guard;
    // Another thread may have made the factory while this one waited for the lock.
    factory = entry->factory.load(std::memory_order_acquire);
    if (factory == nullptr) {
      const HRESULT hr = entry->create_factory(&factory);
      if (FAILED(hr)) return hr;
      entry->factory.store(factory, std::memory_order_release);
    }
  }
  const HRESULT hr = factory->QueryInterface(iid, object);
  if (SUCCEEDED(hr) && *object == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  return hr;
}

void ReleaseClassFactories(std::span<ClassEntry> table) noexcept {
  for (ClassEntry& entry : table) {
    if (IClassFactory* factory = entry.factory.exchange(nullptr)) factory->Release();
  }
}

}  // namespace lyrscan
