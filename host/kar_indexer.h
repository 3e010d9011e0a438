// CKarIndexer: the indexer object, its dual IKarIndexer interface with the
// dispatch entry, class information and error-information support.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <oleauto.h>

#include <span>

#include "com/com_object.h"
#include "lyrscan_h.h"

namespace lyrscan {

class CKarIndexer final : public ComObject<CKarIndexer, IKarIndexer, IProvideClassInfo, ISupportErrorInfo> {
 public:
  // With `outer`, the object is the inner part of an aggregate: its
  // IUnknown methods go to the outer object, which controls its life.
  explicit CKarIndexer(IUnknown* outer = nullptr) noexcept : ComObject(outer) {}

  static std::span<const InterfaceEntry<CKarIndexer>> Interfaces() noexcept;

  // IDispatch
  STDMETHODIMP GetTypeInfoCount(UINT* count) noexcept override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) noexcept override;
  STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                             DISPID* identifiers) noexcept override;
  STDMETHODIMP Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                      EXCEPINFO* exception, UINT* argument_error) noexcept override;

  // IKarIndexer (handle_file.cpp)
  STDMETHODIMP HandleFile(BSTR full_path_to_file, IDispatch* event_factory) noexcept override;

  // IProvideClassInfo
  STDMETHODIMP GetClassInfo(ITypeInfo** info) noexcept override;

  // ISupportErrorInfo
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID iid) noexcept override;

  // Fails the request with `result` when it is negative, with `message` as
  // the thread's error information.
  static void CheckResult(HRESULT result, const wchar_t* message);

 private:
  // The steps of one request; failures leave as lyrscan::Failure.
  static void IndexFile(BSTR full_path_to_file, IDispatch* event_factory);
};

// Releases the cached class type information; the module calls it as it
// unloads.
void ReleaseCachedClassInfo() noexcept;

}  // namespace lyrscan
