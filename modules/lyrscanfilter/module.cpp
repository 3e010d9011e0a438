// lyrscanfilter.dll: DllMain, the class table, DllGetClassObject and
// DllCanUnloadNow.
#include <windows.h>

#include <atomic>

#include "com/boundary.h"
#include "com/class_factory.h"
#include "com/class_table.h"
#include "com/module_lifetime.h"
#include "filter/kar_filter.h"
#include "filter/kar_property_store.h"
#include "lyrscanfilter_h.h"

namespace lyrscan {
namespace {

ClassEntry class_table[] = {
    {&CLSID_CKarFilter, &CreateClassFactory<CKarFilter>},
    {&CLSID_CKarPropertyHandler, &CreateClassFactory<CKarPropertyStore>},
};
std::atomic<bool> shut_down{false};

void ShutDown(bool process_ends) noexcept {
  shut_down = true;
  // When the process ends, other modules may already be gone and other
  // threads stopped anywhere: leave everything to the system.
  if (process_ends) return;
  ReleaseClassFactories(class_table);
  StopModule();
}

}  // namespace
}  // namespace lyrscan

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: DisableThreadLibraryCalls(instance); return lyrscan::StartModule(instance) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH: lyrscan::ShutDown(reserved != nullptr); return TRUE;
    default: return TRUE;
  }
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID class_id, REFIID iid, LPVOID* object) try {
  if (lyrscan::shut_down) return E_UNEXPECTED;
  return lyrscan::GetClassObject(lyrscan::class_table, class_id, iid, object);
}
LYRSCAN_CATCH_RETURN()

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() try { return lyrscan::ModuleInUse() ? S_FALSE : S_OK; }
LYRSCAN_CATCH_RETURN()
