#include "server.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "com/type_library.h"

namespace lyrscan::testing {

const Server& Server::Get() {
  static const Server server = [] {
    Server loaded;
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    loaded.path = (std::filesystem::path(self).parent_path() / L"lyrscan.dll").wstring();
    loaded.module = LoadLibraryW(loaded.path.c_str());
    if (loaded.module) {
      loaded.GetClassObject = reinterpret_cast<decltype(loaded.GetClassObject)>(
          reinterpret_cast<void*>(GetProcAddress(loaded.module, "DllGetClassObject")));
      loaded.CanUnloadNow = reinterpret_cast<decltype(loaded.CanUnloadNow)>(
          reinterpret_cast<void*>(GetProcAddress(loaded.module, "DllCanUnloadNow")));
    }
    return loaded;
  }();
  return server;
}

ComPtr<IClassFactory> ClassFactory() {
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(S_OK, Server::Get().GetClassObject(CLSID_CKarIndexer, IID_IClassFactory, factory.put_void()));
  return factory;
}

ComPtr<IKarIndexer> CreateIndexer() {
  ComPtr<IKarIndexer> indexer;
  EXPECT_EQ(S_OK, ClassFactory()->CreateInstance(nullptr, IID_IKarIndexer, indexer.put_void()));
  return indexer;
}

songs::Bytes KaraokeSong(const std::string& title, const std::string& author,
                         std::initializer_list<const char*> syllables) {
  songs::MidiBuilder midi(480);
  songs::TrackBuilder& words = midi.AddTrack();
  words.Text(0, "@KMIDI KARAOKE FILE").Text(0, "@LENGL");
  if (!title.empty()) words.Text(0, "@T" + title);
  if (!author.empty()) words.Text(0, "@T" + author);
  for (const char* syllable : syllables) words.Text(480, syllable);
  words.EndOfTrack();
  songs::TrackBuilder& melody = midi.AddTrack();
  melody.Name(0, "Melody");
  for (int i = 0; i < 4; ++i) melody.NoteOn(240, 0, 60 + i).NoteOff(240, 0, 60 + i);
  melody.EndOfTrack();
  return midi.Build();
}

songs::Bytes PlainMidi() {
  songs::MidiBuilder midi(96);
  midi.AddTrack().Name(0, "Piano").NoteOn(0, 0, 60).NoteOff(96, 0, 60).EndOfTrack();
  return midi.Build();
}

TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  path_ = std::wstring(temp) + L"lyrscan-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
  CreateDirectoryW(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::wstring TempFolder::Write(const std::wstring& name, const songs::Bytes& bytes) const {
  const std::wstring path = path_ + L"\\" + name;
  const UniqueFile file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_TRUE(file) << "cannot write " << ::testing::PrintToString(path);
  DWORD written = 0;
  if (!bytes.empty()) WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  EXPECT_EQ(bytes.size(), written);
  return path;
}

std::wstring TempFolder::Write(const std::wstring& name, const std::string& text) const {
  return Write(name, songs::Bytes(text.begin(), text.end()));
}

ErrorRecord TakeErrorInfo() {
  ErrorRecord record;
  ComPtr<IErrorInfo> info;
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
  record.has_source = source.get() != nullptr;
  record.source = testhost::BstrText(source.get());
  record.help_file = testhost::BstrText(help_file.get());
  return record;
}

std::wstring IndexerClassKey() { return testhost::ClassKeyPath(CLSID_CKarIndexer); }

void RegisterProgId() {
  const std::wstring key = IndexerClassKey() + L"\\ProgID";
  const wchar_t value[] = L"lyrscan.KarIndexer.1";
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

bool HasCorpus() {
  const char* corpus = std::getenv("LYRSCAN_CORPUS");
  return corpus != nullptr && *corpus != '\0';
}

std::vector<std::wstring> CorpusFiles(const wchar_t* kind) {
  std::vector<std::wstring> files;
  if (!HasCorpus()) return files;
  // The corpus is a Unix folder; Wine shows the Unix root as drive Z:.
  const std::string root(std::getenv("LYRSCAN_CORPUS"));
  const auto folder = std::filesystem::path(L"Z:" + std::wstring(root.begin(), root.end())) / kind;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file()) files.push_back(entry.path().wstring());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void ServerTest::SetUp() {
  ASSERT_NE(nullptr, Server::Get().module)
      << "lyrscan.dll did not load from " << ::testing::PrintToString(Server::Get().path);
  SetErrorInfo(0, nullptr);
}

void ServerTest::TearDown() {
  EXPECT_EQ(S_OK, Server::Get().CanUnloadNow()) << "an indexer object, factory reference or lock is still alive";
  EXPECT_EQ(0, testhost::LiveHostObjects()) << "the indexer kept a host object alive";
  SetErrorInfo(0, nullptr);
}

ProgramRun RunProgram(const std::wstring& command_line) {
  ProgramRun run;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  UniqueHandle read_end;
  UniqueHandle write_end;
  if (!CreatePipe(read_end.put(), write_end.put(), &inherit, 0)) return run;
  SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end.get();
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  std::wstring line = command_line;
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  const UniqueHandle thread(process.hThread);
  const UniqueHandle child(process.hProcess);
  // Only the child writes now, so the pipe ends when the child does.
  write_end.reset();
  char buffer[4096];
  DWORD read = 0;
  while (started && ReadFile(read_end.get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
    run.output.append(buffer, read);
  if (!started) return run;
  WaitForSingleObject(child.get(), INFINITE);
  GetExitCodeProcess(child.get(), &run.exit_code);
  return run;
}

}  // namespace lyrscan::testing
