// lyrscan.dll: DllMain, the class table, DllGetClassObject and
// DllCanUnloadNow.
#include <windows.h>

#include <atomic>

#include "com/boundary.h"
#include "com/module_lifetime.h"
#include "host/class_factory.h"
#include "host/kar_indexer.h"
#include "lyrscan_h.h"

namespace lyrscan {
namespace {

std::atomic<bool> shut_down{false};

struct ClassEntry {
  const CLSID* class_id;
  HRESULT (*create_factory)(IClassFactory**) noexcept;
  std::atomic<IClassFactory*> factory;
};

ClassEntry class_table[] = {
    {&CLSID_CKarIndexer, CreateKarIndexerFactory, {nullptr}},
};

void ShutDownModule(bool process_ends) {
  shut_down = true;
  // When the process ends, other modules may already be gone and other
  // threads stopped anywhere: leave everything to the system.
  if (process_ends) return;
  for (ClassEntry& entry : class_table) {
    if (IClassFactory* factory = entry.factory.exchange(nullptr)) factory->Release();
  }
  ReleaseCachedClassInfo();
  StopModule();
}

// The cached factory of `entry`, made on first use under the module lock.
HRESULT ClassFactoryOf(ClassEntry& entry, IClassFactory*& factory) {
  factory = entry.factory.load(std::memory_order_acquire);
  if (factory != nullptr) return S_OK;
  ModuleLockGuard guard;
  factory = entry.factory.load(std::memory_order_acquire);
  if (factory != nullptr) return S_OK;
  const HRESULT hr = entry.create_factory(&factory);
  if (FAILED(hr)) return hr;
  entry.factory.store(factory, std::memory_order_release);
  return S_OK;
}

}  // namespace
}  // namespace lyrscan

using namespace lyrscan;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: return StartModule(instance) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH: ShutDownModule(reserved != nullptr); return TRUE;
    default: return TRUE;
  }
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID class_id, REFIID iid, LPVOID* object) try {
  if (shut_down) return E_UNEXPECTED;
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  ClassEntry* entry = nullptr;
  for (ClassEntry& candidate : class_table) {
    if (IsEqualCLSID(class_id, *candidate.class_id)) entry = &candidate;
  }
  if (entry == nullptr) return CLASS_E_CLASSNOTAVAILABLE;

  IClassFactory* factory = nullptr;
  HRESULT hr = ClassFactoryOf(*entry, factory);
  if (FAILED(hr)) return hr;
  hr = factory->QueryInterface(iid, object);
  if (SUCCEEDED(hr) && *object == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  return hr;
}
LYRSCAN_CATCH_RETURN()

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() try { return ModuleInUse() ? S_FALSE : S_OK; }
LYRSCAN_CATCH_RETURN()
