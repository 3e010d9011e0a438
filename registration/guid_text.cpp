/*
 * Copies the COM-allocated identifier text into a std::wstring, which stays unchanged if the
 * conversion fails.
 */
#include "registration/guid_text.h"

#include <objbase.h>

#include "com/unique_resource.h"

namespace lyrscan {

HRESULT ClsidText(const CLSID& clsid, std::wstring& text) {
  UniqueCoTaskMemString wide;
  const HRESULT result = StringFromCLSID(clsid, wide.put());
  if (result < 0) return result;
  text = wide.get();
  return S_OK;
}

}  // namespace lyrscan
