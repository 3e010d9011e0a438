// The Windows Search filter of a karaoke song: the title and the author as
// value chunks and the lyrics as one text chunk. The indexer's filter host
// loads it from a stream, filter-dump tools from a path.
#pragma once

#include <windows.h>
#include <filter.h>
#include <objidl.h>

#include <span>
#include <string>
#include <vector>

#include "com/com_object.h"
#include "filter/song_text.h"

namespace lyrscan {

class CKarFilter final : public ComObject<CKarFilter, IFilter, IPersistStream, IPersistFile> {
 public:
  CKarFilter() = default;

  static std::span<const InterfaceEntry<CKarFilter>> Interfaces() noexcept;

  // IFilter
  STDMETHODIMP Init(ULONG flags, ULONG attribute_count, const FULLPROPSPEC* attributes,
                    ULONG* filter_flags) noexcept override;
  STDMETHODIMP GetChunk(STAT_CHUNK* chunk) noexcept override;
  STDMETHODIMP GetText(ULONG* length, WCHAR* buffer) noexcept override;
  STDMETHODIMP GetValue(PROPVARIANT** value) noexcept override;
  STDMETHODIMP BindRegion(FILTERREGION region, REFIID iid, void** object) noexcept override;

  // IPersist, for both persistence interfaces
  STDMETHODIMP GetClassID(CLSID* class_id) noexcept override;
  // IPersistStream and IPersistFile: the filter reads, never writes.
  STDMETHODIMP IsDirty() noexcept override { return S_FALSE; }
  STDMETHODIMP Load(IStream* stream) noexcept override;
  STDMETHODIMP Save(IStream*, BOOL) noexcept override { return E_NOTIMPL; }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER*) noexcept override { return E_NOTIMPL; }
  STDMETHODIMP Load(LPCOLESTR path, DWORD mode) noexcept override;
  STDMETHODIMP Save(LPCOLESTR, BOOL) noexcept override { return E_NOTIMPL; }
  STDMETHODIMP SaveCompleted(LPCOLESTR) noexcept override { return E_NOTIMPL; }
  STDMETHODIMP GetCurFile(LPOLESTR* path) noexcept override;

 private:
  // One chunk the filter can give, in the order it gives them.
  struct ChunkKind {
    const GUID* property_set;
    PROPID property;
    CHUNKSTATE state;
    std::wstring SongText::*text;
  };
  static const ChunkKind kChunkKinds[3];

  bool Wanted(const ChunkKind& kind, ULONG flags, ULONG attribute_count, const FULLPROPSPEC* attributes) const;
  void Unload() noexcept;
  HRESULT TakeSong(const std::vector<std::uint8_t>& bytes, std::wstring path);
  const ChunkKind* Current() const;

  SRWLOCK lock_ = SRWLOCK_INIT;  // the object may be called from any thread
  bool loaded_ = false;
  bool initialised_ = false;
  SongText song_;
  std::wstring path_;                     // when loaded from a file
  std::vector<const ChunkKind*> chunks_;  // chosen by Init
  // 0 before the first chunk, then chunk position_ - 1 of chunks_; past
  // the last one at the end.
  std::size_t position_ = 0;
  std::size_t text_given_ = 0;  // characters of the current text chunk handed out
  bool value_given_ = false;
};

}  // namespace lyrscan
