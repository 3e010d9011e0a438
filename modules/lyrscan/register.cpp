// DllRegisterServer and DllUnregisterServer: the server's own entries, then
// the component's registration with the search host.
#include <windows.h>

#include <string>

#include "com/boundary.h"
#include "com/module_lifetime.h"
#include "com/module_path.h"
#include "lyrscan_h.h"
#include "registration/search_host_registration.h"
#include "registration/server_entries.h"

namespace lyrscan {
namespace {

constexpr wchar_t kTitle[] = L"Versefinder";
constexpr wchar_t kDescription[] = L"Indexes MIDI karaoke files";
constexpr int kIconResource = 201;

// The module's wide path, a comma and the icon's resource number.
std::wstring IconText(HMODULE module) { return ModuleFilePath(module) + L"," + std::to_wstring(kIconResource); }

// A failure here still undoes the server's own entries, so it has its own
// boundary.
HRESULT RegisterWithHost(HMODULE module) noexcept try {
  const std::wstring icon = IconText(module);
  const wchar_t* const extensions[] = {L"kar"};
  return RegisterWithSearchHost(CLSID_CKarIndexer, kTitle, kDescription, icon.c_str(), 1, extensions);
}
LYRSCAN_CATCH_RETURN()

}  // namespace
}  // namespace lyrscan

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() try {
  const HMODULE module = lyrscan::ModuleInstance();
  HRESULT result = lyrscan::RegisterServerEntries(module);
  if (result < 0) return result;
  result = lyrscan::RegisterWithHost(module);
  // A component the host does not know is not left half installed.
  if (result < 0) lyrscan::UnregisterServerEntries(module);
  return result;
}
LYRSCAN_CATCH_RETURN()

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() try {
  lyrscan::UnregisterFromSearchHost(CLSID_CKarIndexer);  // the host may be gone already
  const HRESULT result = lyrscan::UnregisterServerEntries(lyrscan::ModuleInstance());
  return result < 0 ? result : S_OK;
}
LYRSCAN_CATCH_RETURN()
