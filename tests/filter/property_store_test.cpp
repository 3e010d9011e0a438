// The property handler through its interfaces, as Explorer calls it.
#include "filter_module.h"

#include <filterr.h>
#include <propkey.h>

#include "tools/lyric_event_songs.h"

namespace lyrscan::testing {
namespace {

// The store is asked for even when Initialize is expected to fail, because a handler that refused
// its stream must still answer for its interfaces and then report no properties.
ComPtr<IPropertyStore> StoreFor(const songs::Bytes& bytes, HRESULT expected = S_OK) {
  ComPtr<IInitializeWithStream> initialize =
      Create<IInitializeWithStream>(CLSID_CKarPropertyHandler, IID_IInitializeWithStream);
  EXPECT_EQ(expected, initialize->Initialize(MemoryStream(bytes).get(), STGM_READ));
  ComPtr<IPropertyStore> store;
  EXPECT_EQ(S_OK, initialize.query(IID_IPropertyStore, store));
  return store;
}

// "" for VT_EMPTY; the one string of a vector; anything else fails.
std::wstring Read(IPropertyStore* store, REFPROPERTYKEY key, VARTYPE type) {
  PROPVARIANT value;
  // PropVariantClear below runs on every path, so the value has to be a valid empty variant even
  // if GetValue fails and leaves it alone.
  PropVariantInit(&value);
  EXPECT_EQ(S_OK, store->GetValue(key, &value));
  std::wstring text;
  if (value.vt != VT_EMPTY) {
    // Passing VT_EMPTY as the type demands that the property is absent, since a value of another
    // type fails here. With VT_LPWSTR an absent value passes this check and gives "", so it is the
    // caller's comparison with the expected text that catches it.
    EXPECT_EQ(type, value.vt);
    if (value.vt == VT_LPWSTR) text = value.pwszVal;
    if (value.vt == (VT_VECTOR | VT_LPWSTR)) {
      EXPECT_EQ(1u, value.calpwstr.cElems) << "a vector of one string";
      if (value.calpwstr.cElems > 0) text = value.calpwstr.pElems[0];
    }
  }
  // The text was copied out above, so the variant's strings can be freed before returning.
  PropVariantClear(&value);
  return text;
}

// Lists the property ids in the store's own order. The format id is dropped, so two keys that
// differ only in that would look alike here.
std::vector<PROPID> Keys(IPropertyStore* store) {
  DWORD count = 0;
  EXPECT_EQ(S_OK, store->GetCount(&count));
  std::vector<PROPID> keys;
  for (DWORD i = 0; i < count; ++i) {
    PROPERTYKEY key{};
    EXPECT_EQ(S_OK, store->GetAt(i, &key));
    keys.push_back(key.pid);
  }
  PROPERTYKEY key{};
  // The index one past the end must be refused. For an empty store that is index 0, so this also
  // covers a store with no keys.
  EXPECT_EQ(E_INVALIDARG, store->GetAt(count, &key));
  return keys;
}

using PropertyStoreTest = FilterModuleTest;

TEST_F(PropertyStoreTest, GivesTitleAuthorAndLanguageAsTheParserReadsThem) {
  for (const NamedSong& song : Songs()) {
    SCOPED_TRACE(song.name);
    const ExpectedSong expected = ParsedSong(song.bytes, song.code_page);
    ComPtr<IPropertyStore> store = StoreFor(song.bytes);
    ASSERT_TRUE(store);
    EXPECT_EQ(expected.title, Read(store.get(), PKEY_Title, VT_LPWSTR));
    EXPECT_EQ(expected.author, Read(store.get(), PKEY_Author, VT_VECTOR | VT_LPWSTR));
    EXPECT_EQ(expected.language, Read(store.get(), PKEY_Language, VT_LPWSTR));
    // Compared as a list, so both the order and the absence of further keys are part of what is
    // checked.
    EXPECT_EQ((std::vector<PROPID>{PKEY_Title.pid, PKEY_Author.pid, PKEY_Language.pid}), Keys(store.get()));
  }
}

TEST_F(PropertyStoreTest, AnEmptyPropertyReadsAsEmpty) {
  struct Case {
    const char* name;
    songs::Bytes bytes;
    // The keys expected to be counted. An empty property is left out of the count, yet asking for
    // it by key still succeeds with VT_EMPTY, and both halves are checked below.
    std::vector<PROPID> keys;
  } const cases[] = {
      {"no title, no author", TaggedSong("", "", "ENG"), {PKEY_Language.pid}},
      {"plain MIDI", PlainMidi(), {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ComPtr<IPropertyStore> store = StoreFor(test.bytes);
    ASSERT_TRUE(store);
    EXPECT_EQ(L"", Read(store.get(), PKEY_Title, VT_EMPTY));
    EXPECT_EQ(L"", Read(store.get(), PKEY_Author, VT_EMPTY));
    EXPECT_EQ(test.keys, Keys(store.get()));
  }
  // This song has a title and an author, so the empty answer comes from the key asked for and not
  // from an empty store.
  ComPtr<IPropertyStore> store = StoreFor(TaggedSong("Title", "Author"));
  EXPECT_EQ(L"", Read(store.get(), PKEY_Comment, VT_EMPTY)) << "a property no song has";
}

TEST_F(PropertyStoreTest, GivesTitleAndAuthorTrimmed) {
  // Spaces, a tab and a line end surround the words: " Lonely \r\n" must come out as "Lonely".
  ComPtr<IPropertyStore> store = StoreFor(TaggedSong(" Lonely \r\n", "\tAkon ", "ENG"));
  ASSERT_TRUE(store);
  EXPECT_EQ(L"Lonely", Read(store.get(), PKEY_Title, VT_LPWSTR));
  EXPECT_EQ(L"Akon", Read(store.get(), PKEY_Author, VT_VECTOR | VT_LPWSTR));
  // Trimming comes before the test for emptiness: two spaces become "", which then counts as no
  // title and gives VT_EMPTY instead of an empty string.
  store = StoreFor(TaggedSong("  ", "Someone", "ENG"));
  ASSERT_TRUE(store);
  EXPECT_EQ(L"", Read(store.get(), PKEY_Title, VT_EMPTY)) << "a blank title is none";
}

// A song without tags, its words in lyric events: the title is its first
// track's name.
TEST_F(PropertyStoreTest, NamesASongOfLyricEventsByItsFirstTrack) {
  // Held by value, so the fixture stays valid whatever becomes of the list it was taken from.
  const songs::LyricEventFixture fixture = songs::LyricEventFixtures().front();
  ComPtr<IPropertyStore> store = StoreFor(fixture.bytes);
  ASSERT_TRUE(store);
  EXPECT_EQ(L"Harbour Lights", Read(store.get(), PKEY_Title, VT_LPWSTR));
}

TEST_F(PropertyStoreTest, IsReadOnlyAndInitialisedOnce) {
  ComPtr<IInitializeWithStream> initialize =
      Create<IInitializeWithStream>(CLSID_CKarPropertyHandler, IID_IInitializeWithStream);
  const songs::Bytes song = TaggedSong("Title", "Author");
  // The refused write mode must not use up the one initialisation, or the read-only call on the
  // next line would fail as a second one.
  EXPECT_EQ(STG_E_ACCESSDENIED, initialize->Initialize(MemoryStream(song).get(), STGM_READWRITE));
  ASSERT_EQ(S_OK, initialize->Initialize(MemoryStream(song).get(), STGM_READ));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED), initialize->Initialize(MemoryStream(song).get(), STGM_READ));

  ComPtr<IPropertyStore> store;
  ASSERT_EQ(S_OK, initialize.query(IID_IPropertyStore, store));
  ComPtr<IPropertyStoreCapabilities> capabilities;
  ASSERT_EQ(S_OK, initialize.query(IID_IPropertyStoreCapabilities, capabilities));
  PROPVARIANT value;
  // An empty variant is enough here: the store must refuse the write itself, whatever the value.
  PropVariantInit(&value);
  for (const PROPERTYKEY* key : {&PKEY_Title, &PKEY_Author, &PKEY_Language}) {
    EXPECT_EQ(STG_E_ACCESSDENIED, store->SetValue(*key, value));
    EXPECT_EQ(S_FALSE, capabilities->IsPropertyWritable(*key));
  }
  EXPECT_EQ(STG_E_ACCESSDENIED, store->Commit());
  EXPECT_EQ(L"Title", Read(store.get(), PKEY_Title, VT_LPWSTR)) << "unchanged";
}

TEST_F(PropertyStoreTest, RefusesWhatIsNotAMidiFile) {
  // One input has no bytes at all and the other has eight that are not a MIDI header. Both must be
  // refused with the same code and leave a store that counts zero properties.
  for (const songs::Bytes& bytes : {songs::Bytes{}, songs::Bytes{'n', 'o', 't', ' ', 'M', 'I', 'D', 'I'}}) {
    ComPtr<IPropertyStore> store = StoreFor(bytes, FILTER_E_UNKNOWNFORMAT);
    ASSERT_TRUE(store);
    EXPECT_EQ(std::vector<PROPID>{}, Keys(store.get()));
  }
}

// The stream's reads and stated size do not decide what is read; a failed
// read leaves the handler to be initialised again.
TEST_F(PropertyStoreTest, ReadsTheWholeStreamWhateverItsShape) {
  using Content = ShapedStream::Content;
  const songs::Bytes song = TaggedSong("Title", "Author");
  struct Case {
    const char* name;
    // Each shape gives the content, the bytes handed out per read and the size the stream states.
    // The stated sizes are wrong both ways: 1 << 40 is far more than the song holds and would be a
    // ruinous buffer size, while 5 is less than its header and would cut the song short.
    ShapedStream::Shape shape;
    HRESULT result;
  } const cases[] = {
      {"a byte per read, claims a terabyte", {Content::kBytes, 1, false, 1ull << 40}, S_OK},
      {"three bytes per read, states five", {Content::kBytes, 3, false, 5}, S_OK},
      {"fails", {Content::kFailing}, STG_E_READFAULT},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ComPtr<IInitializeWithStream> initialize =
        Create<IInitializeWithStream>(CLSID_CKarPropertyHandler, IID_IInitializeWithStream);
    ShapedStream stream(test.shape, song);
    EXPECT_EQ(test.result, initialize->Initialize(&stream, STGM_READ));
    // The stream lives on the stack, so a reference kept by the handler would outlast it. The
    // count must be back to the test's own 1, after a failed read as well.
    EXPECT_EQ(1, stream.References());
    // The same handler is used again. Had the failed read marked it as initialised, this call
    // would return the already-initialised error.
    if (FAILED(test.result)) {
      ASSERT_EQ(S_OK, initialize->Initialize(MemoryStream(song).get(), STGM_READ)) << "and then a good stream";
    }
    ComPtr<IPropertyStore> store;
    ASSERT_EQ(S_OK, initialize.query(IID_IPropertyStore, store));
    EXPECT_EQ(L"Title", Read(store.get(), PKEY_Title, VT_LPWSTR));
    EXPECT_EQ(L"Author", Read(store.get(), PKEY_Author, VT_VECTOR | VT_LPWSTR));
  }
}

}  // namespace
}  // namespace lyrscan::testing
