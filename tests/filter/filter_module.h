// What the tests of lyrscanfilter.dll share: the module loaded from beside
// the test program, its objects made through its exports, the songs and
// their expected texts from the parser itself, and a fixture that fails a
// test which leaves any object alive.
#pragma once

#include <windows.h>
#include <filter.h>
#include <objidl.h>
#include <propsys.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "lyrscanfilter_h.h"
#include "tests/wine_support/wine_support.h"
#include "tools/midi_builder.h"

namespace lyrscan::testing {

// The exports of lyrscanfilter.dll, loaded once for the whole test program.
struct FilterModule {
  static const InprocServer& Get();
};

template <typename T>
ComPtr<T> Create(REFCLSID class_id, REFIID iid) {
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(S_OK, FilterModule::Get().GetClassObject(class_id, IID_IClassFactory, factory.put_void()));
  ComPtr<T> object;
  if (factory) {
    EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, iid, object.put_void()));
  }
  return object;
}

// A stream over a copy of `bytes`, at its start.
ComPtr<IStream> MemoryStream(const songs::Bytes& bytes);

// What a song must give: the parser's texts, widened with the code page
// the song was written in.
struct ExpectedSong {
  std::wstring title;
  std::wstring author;
  std::wstring language;
  std::wstring lyrics;
};
ExpectedSong ParsedSong(const songs::Bytes& bytes, UINT code_page);

struct NamedSong {
  std::string name;
  songs::Bytes bytes;
  UINT code_page;  // of its texts
};
// The demo songs, generated songs in Windows-1252 and Windows-1251, a song
// in UTF-8 and one cut off in its last track.
const std::vector<NamedSong>& Songs();

// A karaoke song with the given tags (none where empty) and a few syllables.
songs::Bytes TaggedSong(const std::string& title, const std::string& author, const std::string& language = "ENG");
std::wstring Widen(UINT code_page, const std::string& text);
// UTF-8 to a Windows code page, as the demo-songs tool writes its songs.
std::string Encode(std::string_view utf8, unsigned code_page);

// A stream as a host's may behave: the song's bytes handed out at most
// `piece` per Read, or zeros without end, or a read error; its size as Stat
// states it, or Stat failing. It lives on the caller's stack, counts the
// bytes it was asked for and the references it holds.
class ShapedStream final : public IStream {
 public:
  enum class Content { kBytes, kEndless, kFailing };
  struct Shape {
    Content content = Content::kBytes;
    ULONG piece = 0xFFFFFFFFu;
    bool stat_fails = true;
    ULONGLONG stated_size = 0;
  };
  ShapedStream(Shape shape, songs::Bytes bytes = {}) : shape_(shape), bytes_(std::move(bytes)) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&references_); }
  STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&references_); }
  STDMETHODIMP Read(void* data, ULONG size, ULONG* read) override;
  STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Revert() override { return E_NOTIMPL; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Stat(STATSTG* stat, DWORD) override;
  STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

  unsigned long long Requested() const { return requested_; }
  LONG References() const { return references_; }

 private:
  Shape shape_;
  songs::Bytes bytes_;
  std::size_t position_ = 0;
  LONG references_ = 1;
  unsigned long long requested_ = 0;
};

// Every test leaves nothing of the module alive.
class FilterModuleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace lyrscan::testing
