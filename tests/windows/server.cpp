/*
 * Gives the Windows tests one shared server, builds their songs and checks what the server leaves
 * behind. Indexers come from a class factory, which comes from the single server object. The
 * fixture clears the thread's error information around each test, so TakeErrorInfo reads only what
 * that test's own calls set. Its teardown asks the server and the host whether objects are still
 * alive.
 */
#include "server.h"

#include "com/type_library.h"

namespace lyrscan::testing {

const InprocServer& Server::Get() {
  static const InprocServer server(BesideTest(L"lyrscan.dll"), Unload::kNever);
  return server;
}

ComPtr<IClassFactory> ClassFactory() {
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(S_OK, Server::Get().GetClassObject(CLSID_CKarIndexer, IID_IClassFactory, factory.put_void()));
  return factory;
}

ComPtr<IKarIndexer> CreateIndexer() {
  ComPtr<IKarIndexer> indexer;
  // The temporary factory is released when this statement ends, so the caller holds only the
  // indexer.
  EXPECT_EQ(S_OK, ClassFactory()->CreateInstance(nullptr, IID_IKarIndexer, indexer.put_void()));
  return indexer;
}

songs::Bytes KaraokeSong(const std::string& title, const std::string& author,
                         std::initializer_list<const char*> syllables) {
  songs::MidiBuilder midi(480);
  songs::TrackBuilder& words = midi.AddTrack();
  words.Text(0, "@KMIDI KARAOKE FILE").Text(0, "@LENGL");
  // Title and author share the tag @T, so only their order tells them apart.
  if (!title.empty()) words.Text(0, "@T" + title);
  if (!author.empty()) words.Text(0, "@T" + author);
  // Times are deltas: four syllables fall at ticks 480, 960, 1440 and 1920.
  for (const char* syllable : syllables) words.Text(480, syllable);
  words.EndOfTrack();
  songs::TrackBuilder& melody = midi.AddTrack();
  melody.Name(0, "Melody");
  for (int i = 0; i < 4; ++i) melody.NoteOn(240, 0, 60 + i).NoteOff(240, 0, 60 + i);
  melody.EndOfTrack();
  return midi.Build();
}

ErrorRecord TakeErrorInfo() {
  ErrorRecord record;
  ComPtr<IErrorInfo> info;
  // With no error object the call returns S_FALSE, which SUCCEEDED would accept, hence the
  // comparison with S_OK.
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return record;
  record.present = true;
  UniqueBstr description;
  UniqueBstr source;
  UniqueBstr help_file;
  info->GetDescription(description.put());
  info->GetSource(source.put());
  info->GetGUID(&record.iid);
  info->GetHelpFile(help_file.put());
  info->GetHelpContext(&record.help_context);
  record.description = testhost::BstrText(description.get());
  // A null BSTR counts as an empty string, so the text alone could not show that no source was
  // set.
  record.has_source = source.get() != nullptr;
  record.source = testhost::BstrText(source.get());
  record.help_file = testhost::BstrText(help_file.get());
  return record;
}

std::wstring IndexerClassKey() { return testhost::ClassKeyPath(CLSID_CKarIndexer); }

void RegisterProgId() {
  const std::wstring key = IndexerClassKey() + L"\\ProgID";
  const wchar_t value[] = L"lyrscan.KarIndexer.1";
  // RegSetValueW sets the key's default value and creates missing keys on the way.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueW(HKEY_CLASSES_ROOT, key.c_str(), REG_SZ, value, sizeof value));
}

void RemoveClassKey() { RegDeleteTreeW(HKEY_CLASSES_ROOT, IndexerClassKey().c_str()); }

void ExpectIndexerClassInfo(const ComPtr<ITypeInfo>& info) {
  ASSERT_TRUE(info);
  UniqueTypeAttr attributes(info);
  ASSERT_EQ(S_OK, info->GetTypeAttr(attributes.put()));
  EXPECT_TRUE(IsEqualGUID(CLSID_CKarIndexer, attributes->guid));
  EXPECT_EQ(TKIND_COCLASS, attributes->typekind);
}

void ServerTest::SetUp() {
  ASSERT_NE(nullptr, Server::Get().Handle())
      << "lyrscan.dll did not load from " << ::testing::PrintToString(Server::Get().Path());
  SetErrorInfo(0, nullptr);
}

void ServerTest::TearDown() {
  // The test body's locals are gone by now, but fixture members are not: a derived fixture must
  // release its references first.
  EXPECT_EQ(S_OK, Server::Get().CanUnloadNow()) << "an indexer object, factory reference or lock is still alive";
  EXPECT_EQ(0, testhost::LiveHostObjects()) << "the indexer kept a host object alive";
  SetErrorInfo(0, nullptr);
}

}  // namespace lyrscan::testing
