#include "registration/guid_text.h"

#include <objbase.h>

#include "com/unique_resource.h"
#include "platform/failure.h"

namespace lyrscan {

std::wstring WideGuidText(const GUID& guid) {
  wchar_t buffer[64];
  const int length = StringFromGUID2(guid, buffer, 64);
  if (length <= 0) throw Failure(E_UNEXPECTED);
  return std::wstring(buffer, static_cast<std::size_t>(length - 1));
}

HRESULT ClsidText(const CLSID& clsid, std::wstring& text) {
  UniqueCoTaskMemString wide;
  const HRESULT result = StringFromCLSID(clsid, wide.put());
  if (result < 0) return result;
  text = wide.get();
  return S_OK;
}

}  // namespace lyrscan
