/*
 * Fills a COM error object and hands it to the thread, passing the caller's result through even
 * when a step fails.
 */
#include "host/error_info.h"

#include <oleauto.h>

#include "com/com_ptr.h"
#include "com/unique_resource.h"
#include "lyrscan_h.h"

namespace lyrscan {

HRESULT SetErrorInformation(const wchar_t* description, HRESULT result) noexcept {
  ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.put()))) return result;
  create->SetGUID(IID_IKarIndexer);
  UniqueCoTaskMemString prog_id;
  // Without a registered ProgID the error goes out with no source.
  if (SUCCEEDED(ProgIDFromCLSID(CLSID_CKarIndexer, prog_id.put())) && prog_id) create->SetSource(prog_id.get());
  create->SetDescription(const_cast<LPOLESTR>(description));
  ComPtr<IErrorInfo> info;
  // The thread takes its own reference, so ours may go.
  if (SUCCEEDED(create.query(IID_IErrorInfo, info)) && info) SetErrorInfo(0, info.get());
  return result;
}

}  // namespace lyrscan
