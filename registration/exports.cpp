// DllRegisterServer and DllUnregisterServer: the server's own entries, then
// the component's registration with the search host.
#include <windows.h>

#include <new>
#include <string>

#include "host/module.h"
#include "lyrscan_h.h"
#include "registration/search_host_registration.h"
#include "registration/server_entries.h"

namespace lyrscan {
namespace {

constexpr wchar_t kTitle[] = L"Versefinder";
constexpr wchar_t kDescription[] = L"Indexes MIDI karaoke files";
constexpr int kIconResource = 201;
constexpr DWORD kWidePathCapacity = 1024;

// The module's wide path, a comma and the icon's resource number.
std::wstring IconText() {
  wchar_t path[kWidePathCapacity] = {};  // stays terminated whatever the call does
  GetModuleFileNameW(ModuleInstance(), path, kWidePathCapacity - 1);
  return std::wstring(path) + L"," + std::to_wstring(kIconResource);
}

HRESULT RegisterWithHost() noexcept {
  try {
    const std::wstring icon = IconText();
    const wchar_t* const extensions[] = {L"kar"};
    return RegisterWithSearchHost(CLSID_CKarIndexer, kTitle, kDescription, icon.c_str(), 1, extensions);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace
}  // namespace lyrscan

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  HRESULT result = lyrscan::RegisterServerEntries();
  if (result < 0) return result;
  result = lyrscan::RegisterWithHost();
  // A component the host does not know is not left half installed.
  if (result < 0) lyrscan::UnregisterServerEntries();
  return result;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  lyrscan::UnregisterFromSearchHost(CLSID_CKarIndexer);  // the host may be gone already
  const HRESULT result = lyrscan::UnregisterServerEntries();
  return result < 0 ? result : S_OK;
}
