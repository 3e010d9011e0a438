#include "com/module_exports.h"

#include <atomic>

#include "com/boundary.h"
#include "com/module_lifetime.h"

namespace lyrscan {
namespace {

std::atomic<bool> shut_down{false};

void ShutDownModule(bool process_ends) noexcept {
  shut_down = true;
  // When the process ends, other modules may already be gone and other
  // threads stopped anywhere: leave everything to the system.
  if (process_ends) return;
  ReleaseClassFactories(ModuleClasses());
  ReleaseModuleCaches();
  StopModule();
}

}  // namespace
}  // namespace lyrscan

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      // The module starts no threads and keeps nothing per thread.
      DisableThreadLibraryCalls(instance);
      return lyrscan::StartModule(instance) ? TRUE : FALSE;
    case DLL_PROCESS_DETACH: lyrscan::ShutDownModule(reserved != nullptr); return TRUE;
    default: return TRUE;
  }
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID class_id, REFIID iid, LPVOID* object) try {
  if (lyrscan::shut_down) return E_UNEXPECTED;
  return lyrscan::GetClassObject(lyrscan::ModuleClasses(), class_id, iid, object);
}
LYRSCAN_CATCH_RETURN()

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() try { return lyrscan::ModuleInUse() ? S_FALSE : S_OK; }
LYRSCAN_CATCH_RETURN()
