#include "filter/kar_filter.h"

#include <filterr.h>
#include <propkey.h>

#include <algorithm>
#include <cstring>

#include "com/boundary.h"
#include "filter/object_support.h"
#include "lyrscanfilter_h.h"

namespace lyrscan {

namespace {

// The storage property set, whose "contents" property is a file's main text.
constexpr GUID kStorageProperties = {0xB725F130, 0x47EF, 0x101A, {0xA5, 0xF1, 0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC}};
constexpr PROPID kContents = 0x13;

// The attribute flags by which a caller asks for more than the contents.
constexpr ULONG kAttributeFlags =
    IFILTER_INIT_APPLY_INDEX_ATTRIBUTES | IFILTER_INIT_APPLY_OTHER_ATTRIBUTES | IFILTER_INIT_APPLY_CRAWL_ATTRIBUTES;

}  // namespace

const CKarFilter::ChunkKind CKarFilter::kChunkKinds[3] = {
    {&PKEY_Title.fmtid, PKEY_Title.pid, CHUNK_VALUE, &SongText::title},
    {&PKEY_Author.fmtid, PKEY_Author.pid, CHUNK_VALUE, &SongText::author},
    {&kStorageProperties, kContents, CHUNK_TEXT, &SongText::lyrics},
};

std::span<const InterfaceEntry<CKarFilter>> CKarFilter::Interfaces() noexcept {
  static constexpr InterfaceEntry<CKarFilter> kTable[] = {
      {&IID_IUnknown, &InterfaceOf<CKarFilter, IFilter>},
      {&IID_IFilter, &InterfaceOf<CKarFilter, IFilter>},
      {&IID_IPersist, &InterfaceOf<CKarFilter, IPersistStream>},
      {&IID_IPersistStream, &InterfaceOf<CKarFilter, IPersistStream>},
      {&IID_IPersistFile, &InterfaceOf<CKarFilter, IPersistFile>},
  };
  return kTable;
}

STDMETHODIMP CKarFilter::GetClassID(CLSID* class_id) noexcept try {
  if (class_id == nullptr) return E_POINTER;
  *class_id = CLSID_CKarFilter;
  return S_OK;
}
LYRSCAN_CATCH_RETURN()

void CKarFilter::Unload() noexcept {
  ExclusiveLock lock(lock_);
  loaded_ = false;
  initialised_ = false;
  song_ = SongText{};
  path_.clear();
  chunks_.clear();
  position_ = 0;
}

HRESULT CKarFilter::TakeSong(const std::vector<std::uint8_t>& bytes, std::wstring path) {
  SongText song;
  const HRESULT hr = DecodeSong(bytes, song, path);
  if (FAILED(hr)) return hr;
  // A new song starts a new session: Init comes next.
  ExclusiveLock lock(lock_);
  song_ = std::move(song);
  path_ = std::move(path);
  loaded_ = true;
  return S_OK;
}

// Each Load first drops the song before it, so that whatever fails after
// (the stream, the parse, memory) leaves nothing to serve: a host that
// missed the failure gets E_FAIL from Init, never the earlier song's text.
STDMETHODIMP CKarFilter::Load(IStream* stream) noexcept try {
  Unload();
  if (stream == nullptr) return E_POINTER;
  std::vector<std::uint8_t> bytes;
  const HRESULT hr = ReadStreamBytes(stream, bytes);
  if (FAILED(hr)) return hr;
  return TakeSong(bytes, {});
}
LYRSCAN_CATCH_RETURN()

STDMETHODIMP CKarFilter::Load(LPCOLESTR path, DWORD) noexcept try {
  Unload();
  if (path == nullptr) return E_POINTER;
  std::vector<std::uint8_t> bytes;
  const HRESULT hr = ReadFileBytes(path, bytes);
  if (FAILED(hr)) return hr;
  return TakeSong(bytes, path);
}
LYRSCAN_CATCH_RETURN()

STDMETHODIMP CKarFilter::GetCurFile(LPOLESTR* path) noexcept try {
  if (path == nullptr) return E_POINTER;
  *path = nullptr;
  ExclusiveLock lock(lock_);
  // Without a file of its own, the name pattern a save prompt would offer.
  if (path_.empty()) {
    *path = TaskMemCopy(L"*.kar");
    return S_FALSE;
  }
  *path = TaskMemCopy(path_);
  return S_OK;
}
LYRSCAN_CATCH_RETURN()

bool CKarFilter::Wanted(const ChunkKind& kind, ULONG flags, ULONG attribute_count,
                        const FULLPROPSPEC* attributes) const {
  if ((song_.*kind.text).empty()) return false;  // an empty text gives no chunk
  if (attribute_count == 0) {
    // Without attribute flags the caller wants the contents alone.
    return (flags & kAttributeFlags) != 0 || kind.state == CHUNK_TEXT;
  }
  return std::any_of(attributes, attributes + attribute_count, [&](const FULLPROPSPEC& wanted) {
    return IsEqualGUID(wanted.guidPropSet, *kind.property_set) && wanted.psProperty.ulKind == PRSPEC_PROPID &&
           wanted.psProperty.propid == kind.property;
  });
}

STDMETHODIMP CKarFilter::Init(ULONG flags, ULONG attribute_count, const FULLPROPSPEC* attributes,
                              ULONG* filter_flags) noexcept try {
  if (attribute_count > 0 && attributes == nullptr) return E_INVALIDARG;
  ExclusiveLock lock(lock_);
  if (!loaded_) return E_FAIL;
  std::vector<const ChunkKind*> chunks;
  for (const ChunkKind& kind : kChunkKinds) {
    if (Wanted(kind, flags, attribute_count, attributes)) chunks.push_back(&kind);
  }
  chunks_ = std::move(chunks);
  position_ = 0;
  initialised_ = true;
  // No further properties to read through other interfaces.
  if (filter_flags != nullptr) *filter_flags = 0;
  return S_OK;
}
LYRSCAN_CATCH_RETURN()

const CKarFilter::ChunkKind* CKarFilter::Current() const {
  if (position_ == 0 || position_ > chunks_.size()) return nullptr;
  return chunks_[position_ - 1];
}

STDMETHODIMP CKarFilter::GetChunk(STAT_CHUNK* chunk) noexcept try {
  if (chunk == nullptr) return E_POINTER;
  ExclusiveLock lock(lock_);
  if (!initialised_) return E_FAIL;
  if (position_ <= chunks_.size()) ++position_;
  const ChunkKind* kind = Current();
  if (kind == nullptr) return FILTER_E_END_OF_CHUNKS;
  text_given_ = 0;
  value_given_ = false;

  *chunk = STAT_CHUNK{};
  chunk->idChunk = static_cast<ULONG>(position_);  // ascending from 1, the same for the same Init
  chunk->breakType = position_ == 1 ? CHUNK_NO_BREAK : CHUNK_EOP;
  chunk->flags = kind->state;
  chunk->locale = song_.locale;
  chunk->attribute.guidPropSet = *kind->property_set;
  chunk->attribute.psProperty.ulKind = PRSPEC_PROPID;
  chunk->attribute.psProperty.propid = kind->property;
  // Every chunk is its own source: none is derived from another.
  chunk->idChunkSource = chunk->idChunk;
  return S_OK;
}
LYRSCAN_CATCH_RETURN()

STDMETHODIMP CKarFilter::GetText(ULONG* length, WCHAR* buffer) noexcept try {
  if (length == nullptr || buffer == nullptr) return E_POINTER;
  ExclusiveLock lock(lock_);
  const ChunkKind* kind = Current();
  if (kind == nullptr || kind->state != CHUNK_TEXT) {
    *length = 0;
    return FILTER_E_NO_TEXT;
  }
  const std::wstring& text = song_.*kind->text;
  if (text_given_ >= text.size()) {
    *length = 0;
    return FILTER_E_NO_MORE_TEXT;
  }
  // As much as fits, unterminated; the next call goes on from there. A
  // character of two UTF-16 units goes whole into this piece or the next,
  // since word breakers take each piece on its own.
  const std::size_t left = text.size() - text_given_;
  std::size_t count = std::min<std::size_t>(*length, left);
  if (count > 0 && count < left && IS_HIGH_SURROGATE(text[text_given_ + count - 1]) &&
      IS_LOW_SURROGATE(text[text_given_ + count])) {
    --count;
  }
  // Room for nothing, or for one unit where the next character takes two:
  // no progress possible.
  if (count == 0) return E_INVALIDARG;
  std::memcpy(buffer, text.data() + text_given_, count * sizeof(wchar_t));
  text_given_ += count;
  *length = static_cast<ULONG>(count);
  return S_OK;
}
LYRSCAN_CATCH_RETURN()

STDMETHODIMP CKarFilter::GetValue(PROPVARIANT** value) noexcept try {
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  ExclusiveLock lock(lock_);
  const ChunkKind* kind = Current();
  if (kind == nullptr || kind->state != CHUNK_VALUE) return FILTER_E_NO_VALUES;
  if (value_given_) return FILTER_E_NO_MORE_VALUES;
  auto* result = static_cast<PROPVARIANT*>(CoTaskMemAlloc(sizeof(PROPVARIANT)));
  if (result == nullptr) return E_OUTOFMEMORY;
  PropVariantInit(result);
  try {
    result->pwszVal = TaskMemCopy(song_.*kind->text);
  } catch (...) {
    CoTaskMemFree(result);
    throw;
  }
  result->vt = VT_LPWSTR;
  value_given_ = true;
  *value = result;
  return S_OK;
}
LYRSCAN_CATCH_RETURN()

STDMETHODIMP CKarFilter::BindRegion(FILTERREGION, REFIID, void** object) noexcept try {
  if (object != nullptr) *object = nullptr;
  return E_NOTIMPL;
}
LYRSCAN_CATCH_RETURN()

}  // namespace lyrscan
