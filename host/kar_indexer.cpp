#include "host/kar_indexer.h"

#include <atomic>
#include <cwchar>
#include <string>

#include "com/boundary.h"
#include "com/com_ptr.h"
#include "com/module_lifetime.h"
#include "com/module_path.h"
#include "com/type_library.h"
#include "com/unique_resource.h"

namespace lyrscan {

namespace {

// The class's type information, loaded on the first GetClassInfo that
// succeeds and kept until the module unloads.
std::atomic<ITypeInfo*> cached_class_info{nullptr};

// The dispatch entry's own names, compared without regard to letter case.
struct DispatchName {
  const wchar_t* name;
  DISPID identifier;
};
constexpr DispatchName kDispatchNames[] = {
    {L"full_path_to_file", 0},
    {L"event_factory", 1},
    {L"HandleFile", 1},
};
constexpr DISPID kHandleFile = 1;

wchar_t FoldCase(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool EqualIgnoringCase(const wchar_t* a, const wchar_t* b) {
  for (; *a && *b; ++a, ++b) {
    if (FoldCase(*a) != FoldCase(*b)) return false;
  }
  return *a == *b;
}

// The IKarIndexer type information from the type library in the module's
// own file, loaded afresh on every call.
HRESULT LoadInterfaceTypeInfo(ITypeInfo** info) {
  // In UTF-16: a folder the ANSI code page cannot spell still loads.
  std::wstring path;
  try {
    path = ModuleFilePath(ModuleInstance());
  } catch (const Failure&) {
    return E_FAIL;
  }
  if (path.size() >= kClassicPathCapacity) return E_FAIL;
  ComPtr<ITypeLib> library;
  const HRESULT hr = LoadTypeLib(path.c_str(), library.put());
  if (FAILED(hr)) return hr;
  return library->GetTypeInfoOfGuid(IID_IKarIndexer, info);
}

// Brings an argument of Invoke to `type` in `converted`, a copy: the
// caller's arguments, and what they refer to, stay as they were. False when
// the argument is refused or cannot be converted.
bool CoerceArgument(const VARIANT& argument, VARTYPE type, VARIANT& converted) {
  const VARIANT* source = &argument;
  if (V_VT(source) == (VT_BYREF | VT_VARIANT)) {
    source = V_VARIANTREF(source);
    if (source == nullptr) return false;
  }
  if (V_VT(source) & VT_BYREF) return false;
  return SUCCEEDED(VariantChangeType(&converted, const_cast<VARIANT*>(source), 0, type));
}

}  // namespace

std::span<const InterfaceEntry<CKarIndexer>> CKarIndexer::Interfaces() noexcept {
  static constexpr InterfaceEntry<CKarIndexer> kTable[] = {
      {&IID_IUnknown, &InterfaceOf<CKarIndexer, IKarIndexer>},
      {&IID_IDispatch, &InterfaceOf<CKarIndexer, IKarIndexer>},
      {&IID_IKarIndexer, &InterfaceOf<CKarIndexer, IKarIndexer>},
      {&IID_IProvideClassInfo, &InterfaceOf<CKarIndexer, IProvideClassInfo>},
      {&IID_ISupportErrorInfo, &InterfaceOf<CKarIndexer, ISupportErrorInfo>},
  };
  return kTable;
}

STDMETHODIMP CKarIndexer::GetTypeInfoCount(UINT* count) noexcept try {
  if (count == nullptr) return E_POINTER;
  ComPtr<ITypeInfo> info;
  *count = SUCCEEDED(LoadInterfaceTypeInfo(info.put())) ? 1 : 0;
  return S_OK;
}
LYRSCAN_CATCH_RETURN()

STDMETHODIMP CKarIndexer::GetTypeInfo(UINT index, LCID, ITypeInfo** info) noexcept try {
  if (index != 0) return DISP_E_BADINDEX;
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  return LoadInterfaceTypeInfo(info);
}
LYRSCAN_CATCH_RETURN()

STDMETHODIMP CKarIndexer::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* identifiers) noexcept try {
  if (count > 0 && (names == nullptr || identifiers == nullptr)) return E_INVALIDARG;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    identifiers[i] = DISPID_UNKNOWN;
    if (names[i] == nullptr) {
      hr = DISP_E_UNKNOWNNAME;
      continue;
    }
    for (const DispatchName& entry : kDispatchNames) {
      if (EqualIgnoringCase(names[i], entry.name)) {
        identifiers[i] = entry.identifier;
        break;
      }
    }
    if (identifiers[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}
LYRSCAN_CATCH_RETURN()

STDMETHODIMP CKarIndexer::Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT* result, EXCEPINFO*,
                                 UINT* argument_error) noexcept try {
  if (parameters == nullptr) return DISP_E_BADVARTYPE;
  const UINT count = parameters->cArgs;
  if (count > 2) return DISP_E_BADPARAMCOUNT;
  if (result) VariantInit(result);
  const UINT named = parameters->cNamedArgs;
  // Arrays the counts promise but that are not there are never read.
  if ((count > 0 && parameters->rgvarg == nullptr) || named > count ||
      (named > 0 && parameters->rgdispidNamedArgs == nullptr)) {
    return E_INVALIDARG;
  }

  // The two parameter places; a place given twice is refused, so that with
  // two arguments both places are filled.
  VARIANT* places[2] = {nullptr, nullptr};
  for (UINT i = 0; i < named; ++i) {
    const DISPID identifier = parameters->rgdispidNamedArgs[i];
    UINT place = 0;
    if (i == 0 && identifier == DISPID_PROPERTYPUT) {
      place = 1;
    } else if (identifier < 0 || static_cast<UINT>(identifier) >= count) {
      if (argument_error) *argument_error = i;
      return DISP_E_PARAMNOTFOUND;
    } else {
      place = static_cast<UINT>(identifier);
    }
    if (places[place]) {
      if (argument_error) *argument_error = i;
      return DISP_E_PARAMNOTFOUND;
    }
    places[place] = &parameters->rgvarg[i];
  }
  for (UINT place = 0; place < count - named; ++place) {
    if (places[place]) return DISP_E_PARAMNOTFOUND;
    places[place] = &parameters->rgvarg[count - 1 - place];
  }

  if (member != kHandleFile) return DISP_E_MEMBERNOTFOUND;
  if (count != 2) return DISP_E_BADPARAMCOUNT;

  UniqueVariant path;
  if (!CoerceArgument(*places[0], VT_BSTR, path.get())) {
    if (argument_error) *argument_error = 1;
    return DISP_E_TYPEMISMATCH;
  }
  UniqueVariant factory;
  if (!CoerceArgument(*places[1], VT_DISPATCH, factory.get())) {
    if (argument_error) *argument_error = 0;
    return DISP_E_TYPEMISMATCH;
  }
  return HandleFile(V_BSTR(&path.get()), V_DISPATCH(&factory.get()));
}
LYRSCAN_CATCH_RETURN()

STDMETHODIMP CKarIndexer::GetClassInfo(ITypeInfo** info) noexcept try {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  ITypeInfo* cached = cached_class_info.load(std::memory_order_acquire);
  if (cached == nullptr) {
    ModuleLockGuard guard;
    cached = cached_class_info.load(std::memory_order_acquire);
    if (cached == nullptr) {
      ComPtr<ITypeLib> library;
      HRESULT hr = LoadRegTypeLib(LIBID_lyrscan, 1, 0, 0, library.put());
      // RegisterTypeLib files the library under its own locale, 0x409,
      // where a look-up for locale 0 does not reach.
      if (FAILED(hr)) hr = LoadRegTypeLib(LIBID_lyrscan, 1, 0, 0x409, library.put());
      if (FAILED(hr)) return hr;
      hr = library->GetTypeInfoOfGuid(CLSID_CKarIndexer, &cached);
      if (FAILED(hr)) return hr;
      cached_class_info.store(cached, std::memory_order_release);
    }
  }
  cached->AddRef();
  *info = cached;
  return S_OK;
}
LYRSCAN_CATCH_RETURN()

STDMETHODIMP CKarIndexer::InterfaceSupportsErrorInfo(REFIID iid) noexcept {
  return IsEqualIID(iid, IID_IKarIndexer) ? S_OK : S_FALSE;
}

void ReleaseCachedClassInfo() noexcept {
  if (ITypeInfo* info = cached_class_info.exchange(nullptr)) info->Release();
}

}  // namespace lyrscan
