// lyrscan.dll: DllMain, the class table, DllGetClassObject and
// DllCanUnloadNow.
#include <windows.h>

#include <atomic>

#include "com/boundary.h"
#include "com/class_factory.h"
#include "com/class_table.h"
#include "com/module_lifetime.h"
#include "host/kar_indexer.h"
#include "lyrscan_h.h"

namespace lyrscan {
namespace {

std::atomic<bool> shut_down{false};

ClassEntry class_table[] = {
    {&CLSID_CKarIndexer, &CreateClassFactory<CKarIndexer, Aggregation::kAllowed>},
};

void ShutDownModule(bool process_ends) {
  shut_down = true;
  // When the process ends, other modules may already be gone and other
  // threads stopped anywhere: leave everything to the system.
  if (process_ends) return;
  ReleaseClassFactories(class_table);
  ReleaseCachedClassInfo();
  StopModule();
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
  return GetClassObject(class_table, class_id, iid, object);
}
LYRSCAN_CATCH_RETURN()

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() try { return ModuleInUse() ? S_FALSE : S_OK; }
LYRSCAN_CATCH_RETURN()
