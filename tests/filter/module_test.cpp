// The module's exports: its class table, the factories it caches and what
// keeps it loaded.
#include "filter_module.h"

#include <filterr.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "parser/kar_parser.h"
#include "song/song_reading.h"
#include "tools/song_generator.h"

namespace lyrscan::testing {
namespace {

using ModuleTest = FilterModuleTest;

// Both classes go through the same steps, so a class added to the module's table can join the list
// in the loop.
TEST_F(ModuleTest, HandsOutOneCachedFactoryPerClassAndNoOther) {
  const InprocServer& module = FilterModule::Get();
  for (const CLSID* class_id : {&CLSID_CKarFilter, &CLSID_CKarPropertyHandler}) {
    ComPtr<IClassFactory> first;
    ComPtr<IClassFactory> second;
    ASSERT_EQ(S_OK, module.GetClassObject(*class_id, IID_IClassFactory, first.put_void()));
    // The two requests differ in interface on purpose. COM compares objects by their IUnknown
    // pointers, so the equality below shows one factory behind both answers, not two that look
    // alike.
    ASSERT_EQ(S_OK, module.GetClassObject(*class_id, IID_IUnknown, second.put_void()));
    EXPECT_EQ(static_cast<IUnknown*>(first.get()), static_cast<IUnknown*>(second.get()));
    EXPECT_EQ(S_FALSE, module.CanUnloadNow()) << "a caller holds the factory";

    ComPtr<IUnknown> object;
    // A live object of the same class stands in as the outer one. COM lets an aggregating caller
    // ask for IUnknown only, so with that interface requested the refusal can be for aggregation
    // alone.
    ComPtr<IUnknown> outer(Create<IUnknown>(*class_id, IID_IUnknown));
    EXPECT_EQ(CLASS_E_NOAGGREGATION, first->CreateInstance(outer.get(), IID_IUnknown, object.put_void()));
    EXPECT_FALSE(object);
    // With no outer object the call gets past the aggregation check, and the interface is what
    // fails.
    EXPECT_EQ(E_NOINTERFACE, first->CreateInstance(nullptr, IID_IDispatch, object.put_void()));
  }
  // The pointer starts out non-null, so the null check below shows that the failing call cleared
  // it, as COM asks of an out parameter.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, module.GetClassObject(CLSID_CKarPersistentHandler, IID_IClassFactory, &object))
      << "the persistent handler is a registry entry, not a class";
  EXPECT_EQ(nullptr, object);
  EXPECT_EQ(E_POINTER, module.GetClassObject(CLSID_CKarFilter, IID_IClassFactory, nullptr));
}

TEST_F(ModuleTest, LockServerKeepsTheModuleInUseUntilUnlocked) {
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(S_OK, FilterModule::Get().GetClassObject(CLSID_CKarFilter, IID_IClassFactory, factory.put_void()));
  ASSERT_EQ(S_OK, factory->LockServer(TRUE));
  // Once the factory is released the lock is all that this test still holds on the module.
  factory.reset();
  EXPECT_EQ(S_FALSE, FilterModule::Get().CanUnloadNow());
  ASSERT_EQ(S_OK, FilterModule::Get().GetClassObject(CLSID_CKarFilter, IID_IClassFactory, factory.put_void()));
  EXPECT_EQ(S_OK, factory->LockServer(FALSE));
  // If a surplus unlock took a shared count from 0 to -1, the filter made next would bring it back
  // to 0 and the module would agree to unload under a living object. The last check would catch
  // that.
  EXPECT_EQ(S_OK, factory->LockServer(FALSE)) << "a stray unlock changes nothing";
  ComPtr<IFilter> filter = Create<IFilter>(CLSID_CKarFilter, IID_IFilter);
  factory.reset();
  EXPECT_EQ(S_FALSE, FilterModule::Get().CanUnloadNow()) << "a filter lives";
}

// The filter loads exactly what the parser reads, and gives a chunk for
// exactly what the shared song reading found.
void ExpectFilterAgreesWithParser(const songs::Bytes& bytes) {
  const SongReading song = ReadSongBytes(bytes);

  ComPtr<IFilter> filter = Create<IFilter>(CLSID_CKarFilter, IID_IFilter);
  ComPtr<IPersistStream> persist;
  // A failed ASSERT returns from this helper only, so the calling loop goes on to its next song.
  ASSERT_EQ(S_OK, filter.query(IID_IPersistStream, persist));
  ASSERT_EQ(song.Parsed ? S_OK : FILTER_E_UNKNOWNFORMAT, persist->Load(MemoryStream(bytes).get()));
  if (!song.Parsed) return;
  ASSERT_EQ(S_OK, filter->Init(IFILTER_INIT_APPLY_INDEX_ATTRIBUTES, 0, nullptr, nullptr));
  std::vector<CHUNKSTATE> states;
  STAT_CHUNK stat{};
  while (filter->GetChunk(&stat) == S_OK) states.push_back(stat.flags);
  // The order counts: title, author, lyrics. A song with an author and lyrics but no title gives
  // CHUNK_VALUE, CHUNK_TEXT. Title and author share a flag, so this comparison can't tell one from
  // the other.
  std::vector<CHUNKSTATE> expected;
  if (!song.Title.empty()) expected.push_back(CHUNK_VALUE);
  if (!song.Author.empty()) expected.push_back(CHUNK_VALUE);
  if (!song.Lyrics.empty()) expected.push_back(CHUNK_TEXT);
  EXPECT_EQ(expected, states);
}

// Songs of every shape, the hostile shapes, cut-off and malformed headers.
TEST_F(ModuleTest, FiltersEveryShapeOfInputAsTheParserReadsIt) {
  for (const songs::NamedSong& song : songs::SeedSongs()) {
    SCOPED_TRACE(song.name);
    ExpectFilterAgreesWithParser(song.bytes);
  }
}

TEST_F(ModuleTest, FiltersEverySongOfTheCorpusAsTheParserReadsIt) {
  if (!HasCorpus()) GTEST_SKIP() << "LYRSCAN_CORPUS is not set";
  int files = 0;
  for (const wchar_t* kind : {L"kar", L"mid"}) {
    for (const std::wstring& path : CorpusFiles(kind)) {
      ++files;
      SCOPED_TRACE(::testing::PrintToString(path));
      const std::string bytes = ReadWholeFile(path);
      ExpectFilterAgreesWithParser(songs::Bytes(bytes.begin(), bytes.end()));
    }
  }
  // A corpus folder without matching files is reported as skipped, as a pass would suggest that
  // songs had been compared.
  if (files == 0) GTEST_SKIP() << "no file in the corpus";
}

}  // namespace
}  // namespace lyrscan::testing
