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
struct FilterModule : ModuleExports {
  static const FilterModule& Get();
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

// Every test leaves nothing of the module alive.
class FilterModuleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace lyrscan::testing
