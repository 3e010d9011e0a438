/*
 * Reads a song once from a stream and serves its title, author and language as read-only
 * properties. Initialize parses into locals and publishes the finished list under the exclusive
 * lock; the getters read that list under the shared lock. Until an Initialize succeeds the list is
 * empty, so the count is 0 and lookups give VT_EMPTY. A failed Initialize leaves the object as it
 * was.
 */
#include "filter/kar_property_store.h"

#include <propkey.h>

#include "com/boundary.h"
#include "filter/object_support.h"

namespace lyrscan {

std::span<const InterfaceEntry<CKarPropertyStore>> CKarPropertyStore::Interfaces() noexcept {
  // IUnknown goes through one fixed base, since COM identity needs the same pointer on every
  // query.
  static constexpr InterfaceEntry<CKarPropertyStore> kTable[] = {
      {&IID_IUnknown, &InterfaceOf<CKarPropertyStore, IPropertyStore>},
      {&IID_IPropertyStore, &InterfaceOf<CKarPropertyStore, IPropertyStore>},
      {&IID_IInitializeWithStream, &InterfaceOf<CKarPropertyStore, IInitializeWithStream>},
      {&IID_IPropertyStoreCapabilities, &InterfaceOf<CKarPropertyStore, IPropertyStoreCapabilities>},
  };
  return kTable;
}

STDMETHODIMP CKarPropertyStore::Initialize(IStream* stream, DWORD mode) noexcept try {
  if (stream == nullptr) return E_POINTER;
  // Nothing is ever written back.
  if ((mode & (STGM_WRITE | STGM_READWRITE)) != 0) return STG_E_ACCESSDENIED;
  {
    // An early refusal that spares the parse; the lock is dropped before the stream is read, so
    // slow reads block no getter.
    SharedLock lock(lock_);
    if (initialised_) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
  }
  std::vector<std::uint8_t> bytes;
  HRESULT hr = ReadStreamBytes(stream, bytes);
  if (FAILED(hr)) return hr;
  SongText song;
  hr = DecodeSong(bytes, song);
  if (FAILED(hr)) return hr;

  std::vector<Property> properties;
  const Property all[] = {
      {&PKEY_Title, std::move(song.title), false},
      {&PKEY_Author, std::move(song.author), true},
      {&PKEY_Language, std::move(song.language), false},
  };
  // Absent properties take no index: a song without an author has count 2, with the language at
  // index 1.
  for (const Property& property : all) {
    if (!property.text.empty()) properties.push_back(property);
  }
  ExclusiveLock lock(lock_);
  // Asked again, since another thread may have finished its own Initialize during the parse; the
  // first to publish wins.
  if (initialised_) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
  properties_ = std::move(properties);
  initialised_ = true;
  return S_OK;
}
LYRSCAN_CATCH_RETURN()

STDMETHODIMP CKarPropertyStore::GetCount(DWORD* count) noexcept try {
  if (count == nullptr) return E_POINTER;
  SharedLock lock(lock_);
  *count = static_cast<DWORD>(properties_.size());
  return S_OK;
}
LYRSCAN_CATCH_RETURN()

STDMETHODIMP CKarPropertyStore::GetAt(DWORD index, PROPERTYKEY* key) noexcept try {
  if (key == nullptr) return E_POINTER;
  SharedLock lock(lock_);
  if (index >= properties_.size()) {
    *key = PROPERTYKEY{};
    return E_INVALIDARG;
  }
  *key = *properties_[index].key;
  return S_OK;
}
LYRSCAN_CATCH_RETURN()

STDMETHODIMP CKarPropertyStore::GetValue(REFPROPERTYKEY key, PROPVARIANT* value) noexcept try {
  if (value == nullptr) return E_POINTER;
  PropVariantInit(value);
  SharedLock lock(lock_);
  for (const Property& property : properties_) {
    if (!IsEqualPropertyKey(key, *property.key)) continue;
    if (!property.vector) {
      // The type is set after the copy, so a throw leaves the caller a valid VT_EMPTY.
      value->pwszVal = TaskMemCopy(property.text);
      value->vt = VT_LPWSTR;
      return S_OK;
    }
    auto* elements = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
    if (elements == nullptr) return E_OUTOFMEMORY;
    try {
      elements[0] = TaskMemCopy(property.text);
    } catch (...) {
      // `value` does not point to the array yet, so nobody else would free it.
      CoTaskMemFree(elements);
      throw;
    }
    value->calpwstr.cElems = 1;
    value->calpwstr.pElems = elements;
    value->vt = VT_VECTOR | VT_LPWSTR;
    return S_OK;
  }
  return S_OK;  // VT_EMPTY
}
LYRSCAN_CATCH_RETURN()

}  // namespace lyrscan
