// The module: DllMain, the class table, DllGetClassObject, DllCanUnloadNow,
// the lock count and the module lock.
#include "host/module.h"

#include <atomic>

#include "host/class_factory.h"
#include "host/kar_indexer.h"
#include "lyrscan_h.h"

namespace lyrscan {

namespace {

HINSTANCE module_instance = nullptr;
LONG lock_count = 0;
CRITICAL_SECTION module_lock;
bool module_lock_ready = false;
std::atomic<bool> shut_down{false};

// The factory slot starts empty and is filled by the first successful DllGetClassObject for its
// class. From then on it owns one reference, which ShutDownModule gives back.
struct ClassEntry {
  const CLSID* class_id;
  HRESULT (*create_factory)(IClassFactory**) noexcept;
  std::atomic<IClassFactory*> factory;
};

ClassEntry class_table[] = {
    {&CLSID_CKarIndexer, CreateKarIndexerFactory, {nullptr}},
};

bool StartModule() {
  module_lock_ready = InitializeCriticalSectionEx(&module_lock, 0, 0) != FALSE;
  return module_lock_ready;
}

void ShutDownModule(bool process_ends) {
  shut_down = true;
  // When the process ends, other modules may already be gone and other
  // threads stopped anywhere: leave everything to the system.
  if (process_ends) return;
  for (ClassEntry& entry : class_table) {
    // The exchange empties the slot as it takes the pointer, so the table's reference is given
    // back once.
    if (IClassFactory* factory = entry.factory.exchange(nullptr)) factory->Release();
  }
  ReleaseCachedClassInfo();
  // The system also sends a detach after an attach that returned FALSE; the flag then keeps a
  // section that was not initialized from being deleted.
  if (module_lock_ready) {
    DeleteCriticalSection(&module_lock);
    module_lock_ready = false;
  }
}

}  // namespace

HINSTANCE ModuleInstance() { return module_instance; }

void LockModule() { InterlockedIncrement(&lock_count); }
void UnlockModule() { InterlockedDecrement(&lock_count); }
// Exchanging 0 for 0 leaves the count unchanged and returns it: an atomic read.
LONG ModuleLockCount() { return InterlockedCompareExchange(&lock_count, 0, 0); }

ModuleLockGuard::ModuleLockGuard() { EnterCriticalSection(&module_lock); }
ModuleLockGuard::~ModuleLockGuard() { LeaveCriticalSection(&module_lock); }

}  // namespace lyrscan

using namespace lyrscan;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: module_instance = instance; return StartModule() ? TRUE : FALSE;
    // The last argument is non-null when the process is ending and null when the module is being
    // unloaded from a living process.
    case DLL_PROCESS_DETACH: ShutDownModule(reserved != nullptr); return TRUE;
    default: return TRUE;
  }
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID class_id, REFIID iid, LPVOID* object) {
  if (shut_down) return E_UNEXPECTED;
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  ClassEntry* entry = nullptr;
  for (ClassEntry& candidate : class_table) {
    if (IsEqualCLSID(class_id, *candidate.class_id)) entry = &candidate;
  }
  if (entry == nullptr) return CLASS_E_CLASSNOTAVAILABLE;

  // Once the slot is filled, requests take no lock; this acquire load pairs with the release store
  // below, so they see a finished factory.
  IClassFactory* factory = entry->factory.load(std::memory_order_acquire);
  if (factory == nullptr) {
    ModuleLockGuard guard;
    // Another thread may have filled the slot while this one waited; without a second look its
    // factory would be overwritten and its reference lost.
    factory = entry->factory.load(std::memory_order_acquire);
    if (factory == nullptr) {
      const HRESULT hr = entry->create_factory(&factory);
      // The slot stays empty after a failure, so the next request tries again.
      if (FAILED(hr)) return hr;
      entry->factory.store(factory, std::memory_order_release);
    }
  }
  const HRESULT hr = factory->QueryInterface(iid, object);
  if (SUCCEEDED(hr) && *object == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  return hr;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }
