#include "host/error_info.h"

#include <oleauto.h>

#include "host/owners.h"
#include "lyrscan_h.h"

namespace lyrscan {

HRESULT SetErrorInformation(const wchar_t* description, HRESULT result) noexcept {
  ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.Put()))) return result;
  create->SetGUID(IID_IKarIndexer);
  LPOLESTR prog_id = nullptr;
  if (SUCCEEDED(ProgIDFromCLSID(CLSID_CKarIndexer, &prog_id)) && prog_id) {
    create->SetSource(prog_id);
    CoTaskMemFree(prog_id);
  }
  create->SetDescription(const_cast<LPOLESTR>(description));
  ComPtr<IErrorInfo> info;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.PutVoid())) && info) SetErrorInfo(0, info.Get());
  return result;
}

}  // namespace lyrscan
