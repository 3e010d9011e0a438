// DllRegisterServer and DllUnregisterServer against the registry of the
// build's Wine prefix, and the stand-in hosts finding the classes through
// what they wrote. Every test puts back the keys it may touch as it found
// them.
#include <windows.h>
#include <filter.h>

#include "com/guid_text.h"
#include "filter_module.h"

namespace lyrscan::testing {
namespace {

constexpr HRESULT kHandlerOfAnotherProgram = static_cast<HRESULT>(0x800700B7u);
constexpr wchar_t kPropertyHandlerKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers\\.kar";

const std::wstring kFilter = GuidString(CLSID_CKarFilter);
const std::wstring kPropertyHandler = GuidString(CLSID_CKarPropertyHandler);
const std::wstring kPersistentHandler = GuidString(CLSID_CKarPersistentHandler);
const std::wstring kOtherProgram = L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

// "<missing>" when the key or the value is not there.
std::wstring Value(HKEY root, const std::wstring& key, const wchar_t* name = nullptr, REGSAM view = 0) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &opened) != ERROR_SUCCESS) return L"<missing>";
  wchar_t data[2048];
  DWORD size = sizeof data;
  const LONG error = RegGetValueW(opened, nullptr, name, RRF_RT_REG_SZ, nullptr, data, &size);
  RegCloseKey(opened);
  return error == ERROR_SUCCESS ? data : L"<missing>";
}

bool KeyExists(HKEY root, const std::wstring& key, REGSAM view = 0) {
  HKEY opened = nullptr;
  const LONG error = RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &opened);
  if (error == ERROR_SUCCESS) RegCloseKey(opened);
  return error == ERROR_SUCCESS;
}

void SetValue(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& text) {
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(root, key.c_str(), name, REG_SZ, text.c_str(),
                                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))));
}

// Copies the keys a registration may touch aside and puts them back.
class RegistryGuard {
 public:
  RegistryGuard() {
    for (std::size_t i = 0; i < std::size(kept_); ++i) {
      const std::wstring backup = Backup(i);
      RegDeleteTreeW(HKEY_CURRENT_USER, backup.c_str());
      HKEY source = nullptr;
      kept_[i].existed = RegOpenKeyExW(kept_[i].root, kept_[i].path.c_str(), 0, KEY_READ, &source) == ERROR_SUCCESS;
      if (!kept_[i].existed) continue;
      HKEY target = nullptr;
      RegCreateKeyExW(HKEY_CURRENT_USER, backup.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &target, nullptr);
      RegCopyTreeW(source, nullptr, target);
      RegCloseKey(target);
      RegCloseKey(source);
    }
  }
  ~RegistryGuard() {
    for (std::size_t i = 0; i < std::size(kept_); ++i) {
      RegDeleteTreeW(kept_[i].root, kept_[i].path.c_str());
      if (!kept_[i].existed) continue;
      const std::wstring backup = Backup(i);
      HKEY source = nullptr;
      HKEY target = nullptr;
      RegOpenKeyExW(HKEY_CURRENT_USER, backup.c_str(), 0, KEY_READ, &source);
      RegCreateKeyExW(kept_[i].root, kept_[i].path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &target, nullptr);
      RegCopyTreeW(source, nullptr, target);
      RegCloseKey(target);
      RegCloseKey(source);
      RegDeleteTreeW(HKEY_CURRENT_USER, backup.c_str());
    }
  }
  RegistryGuard(const RegistryGuard&) = delete;
  RegistryGuard& operator=(const RegistryGuard&) = delete;

 private:
  static std::wstring Backup(std::size_t index) {
    return L"Software\\lyrscanfilter-test-backup\\" + std::to_wstring(index);
  }
  struct Kept {
    HKEY root;
    std::wstring path;
    bool existed = false;
  };
  Kept kept_[5] = {{HKEY_CLASSES_ROOT, L".kar"},
                   {HKEY_CLASSES_ROOT, L"CLSID\\" + kFilter},
                   {HKEY_CLASSES_ROOT, L"CLSID\\" + kPropertyHandler},
                   {HKEY_CLASSES_ROOT, L"CLSID\\" + kPersistentHandler},
                   {HKEY_LOCAL_MACHINE, kPropertyHandlerKey}};
};

class RegistrationTest : public FilterModuleTest {
 protected:
  void SetUp() override {
    FilterModuleTest::SetUp();
    // Each test starts from a registry without .kar.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, L".kar");
  }
  static HRESULT Register() { return FilterModule::Get().RegisterServer(); }
  static HRESULT Unregister() { return FilterModule::Get().UnregisterServer(); }
  RegistryGuard guard_;
};

// Which of our keys are there.
std::vector<bool> OurKeys(REGSAM view = 0) {
  return {KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + kFilter, view),
          KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + kPropertyHandler, view),
          KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + kPersistentHandler, view),
          KeyExists(HKEY_CLASSES_ROOT, L".kar\\PersistentHandler", view),
          KeyExists(HKEY_LOCAL_MACHINE, kPropertyHandlerKey, view)};
}
const std::vector<bool> kAll(5, true);
const std::vector<bool> kNone(5, false);

TEST_F(RegistrationTest, WritesTheChainFromTheExtensionToTheModuleAndRemovesIt) {
  ASSERT_EQ(S_OK, Register());
  const std::wstring& module = FilterModule::Get().path;
  for (const std::wstring& class_id : {kFilter, kPropertyHandler}) {
    SCOPED_TRACE(class_id);
    EXPECT_EQ(module, Value(HKEY_CLASSES_ROOT, L"CLSID\\" + class_id + L"\\InprocServer32"));
    EXPECT_EQ(L"Both", Value(HKEY_CLASSES_ROOT, L"CLSID\\" + class_id + L"\\InprocServer32", L"ThreadingModel"));
  }
  EXPECT_EQ(kPersistentHandler, Value(HKEY_CLASSES_ROOT, L".kar\\PersistentHandler"));
  EXPECT_EQ(kFilter,
            Value(HKEY_CLASSES_ROOT, L"CLSID\\" + kPersistentHandler +
                                         L"\\PersistentAddinsRegistered\\{89BCB740-6119-101A-BCB7-00DD010655AF}"));
  EXPECT_EQ(kPropertyHandler, Value(HKEY_LOCAL_MACHINE, kPropertyHandlerKey));
  if (sizeof(void*) == 8) {
    // The 64-bit module writes the 64-bit view, and only that.
    EXPECT_EQ(kAll, OurKeys(KEY_WOW64_64KEY));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + kFilter, KEY_WOW64_32KEY));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kPropertyHandlerKey, KEY_WOW64_32KEY));
  }

  EXPECT_EQ(S_OK, Register()) << "registering again";
  EXPECT_EQ(kAll, OurKeys());
  ASSERT_EQ(S_OK, Unregister());
  EXPECT_EQ(kNone, OurKeys());
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L".kar")) << "made by the registration, empty, gone with it";
  EXPECT_EQ(S_OK, Unregister()) << "with nothing left to remove";
}

TEST_F(RegistrationTest, LeavesAnotherProgramsExtensionEntriesAlone) {
  SetValue(HKEY_CLASSES_ROOT, L".kar", nullptr, L"KaraokePlayer.Song");
  SetValue(HKEY_CLASSES_ROOT, L".kar", L"Content Type", L"audio/midi");
  SetValue(HKEY_CLASSES_ROOT, L".kar\\OpenWithProgids", L"KaraokePlayer.Song", L"");
  ASSERT_EQ(S_OK, Register());
  EXPECT_EQ(L"KaraokePlayer.Song", Value(HKEY_CLASSES_ROOT, L".kar"));
  ASSERT_EQ(S_OK, Unregister());
  EXPECT_EQ(kNone, OurKeys());
  EXPECT_EQ(L"KaraokePlayer.Song", Value(HKEY_CLASSES_ROOT, L".kar"));
  EXPECT_EQ(L"audio/midi", Value(HKEY_CLASSES_ROOT, L".kar", L"Content Type"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L".kar\\OpenWithProgids"));
}

TEST_F(RegistrationTest, NeverReplacesAnotherProgramsHandler) {
  struct Case {
    const char* name;
    HKEY root;
    std::wstring key;
  } const cases[] = {
      {"persistent handler", HKEY_CLASSES_ROOT, L".kar\\PersistentHandler"},
      {"property handler", HKEY_LOCAL_MACHINE, kPropertyHandlerKey},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    SetValue(test.root, test.key, nullptr, kOtherProgram);
    EXPECT_EQ(kHandlerOfAnotherProgram, Register());
    EXPECT_EQ(kOtherProgram, Value(test.root, test.key));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + kFilter)) << "nothing of ours written";
    EXPECT_EQ(S_OK, Unregister());
    EXPECT_EQ(kOtherProgram, Value(test.root, test.key)) << "not ours to remove";
    RegDeleteTreeW(test.root, test.key.c_str());
  }
}

// lyrscan.dll stops at 260 characters; this module registers the path it has.
TEST_F(RegistrationTest, RegistersAModuleOfAnyPathLength) {
  TempFolder folder;
  std::wstring path = folder.Path();
  while (path.size() < 300) {
    path += L"\\a-folder-with-a-rather-long-name";
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  }
  path += L"\\lyrscanfilter.dll";
  ASSERT_TRUE(CopyFileW(FilterModule::Get().path.c_str(), path.c_str(), FALSE));
  HMODULE copy = LoadLibraryW(path.c_str());
  ASSERT_NE(nullptr, copy);
  using Export = HRESULT(STDAPICALLTYPE*)();
  const auto register_server =
      reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(copy, "DllRegisterServer")));
  const auto unregister_server =
      reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(copy, "DllUnregisterServer")));
  EXPECT_EQ(S_OK, register_server());
  EXPECT_EQ(path, Value(HKEY_CLASSES_ROOT, L"CLSID\\" + kFilter + L"\\InprocServer32"));
  EXPECT_EQ(S_OK, unregister_server());
  EXPECT_EQ(kNone, OurKeys());
  FreeLibrary(copy);
}

// ---------------------------------------------------------------------------
// The stand-in hosts over a registered module.

// Runs a program of the build beside the test, with its standard output read.
ProgramRun RunProgram(const std::wstring& program, const std::wstring& arguments) {
  return testing::RunProgram(L"\"" + BesideTest(program) + L"\" " + arguments);
}

// The text as the hosts print it inside a JSON string.
std::string Json(const std::wstring& text) {
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
  std::string out = "\"";
  for (const char c : utf8) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out + "\"";
}

bool Contains(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

using HostTest = RegistrationTest;

TEST_F(HostTest, FilterhostFindsTheFilterAndPrintsEverySongBothWays) {
  ASSERT_EQ(S_OK, Register());
  TempFolder folder;
  std::wstring arguments = L"--buffer 7";
  std::vector<ExpectedSong> expected;
  for (const NamedSong& song : Songs()) {
    arguments += L" \"" + folder.Write(std::wstring(song.name.begin(), song.name.end()) + L".kar", song.bytes) + L"\"";
    expected.push_back(ParsedSong(song.bytes, song.code_page));
  }
  const ProgramRun run = RunProgram(L"filterhost.exe", arguments);
  EXPECT_EQ(0u, run.exit_code) << "every load succeeded and the module agreed to unload\n" << run.output;
  const std::vector<std::string> lines = Lines(run.output);
  ASSERT_EQ(2 * expected.size(), lines.size()) << run.output;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const ExpectedSong& song = expected[i / 2];
    SCOPED_TRACE(line);
    EXPECT_TRUE(Contains(line, i % 2 == 0 ? "\"by\":\"stream\"" : "\"by\":\"path\""));
    EXPECT_TRUE(Contains(line, "\"load\":\"0x00000000\""));
    EXPECT_TRUE(Contains(line,
                         "\"pid\":2,\"kind\":\"value\",\"get_value\":\"0x00000000\",\"type\":\"VT_LPWSTR\","
                         "\"value\":" +
                             Json(song.title)));
    EXPECT_TRUE(Contains(line,
                         "\"pid\":4,\"kind\":\"value\",\"get_value\":\"0x00000000\",\"type\":\"VT_LPWSTR\","
                         "\"value\":" +
                             Json(song.author)));
    EXPECT_TRUE(Contains(line, "\"pid\":19,\"kind\":\"text\",\"text\":" + Json(song.lyrics)));
    EXPECT_TRUE(Contains(line, "\"text_end\":\"0x80041701\""));
    EXPECT_TRUE(Contains(line, "\"end\":\"0x80041700\""));
  }
}

TEST_F(HostTest, FilterhostShowsTheErrorsOfFilesWithoutSongs) {
  ASSERT_EQ(S_OK, Register());
  TempFolder folder;
  const std::wstring plain = folder.Write(L"plain.kar", PlainMidi());
  const std::wstring empty = folder.Write(L"empty.kar", songs::Bytes{});
  const std::wstring garbage = folder.Write(L"garbage.kar", songs::Bytes{'n', 'o', 'p', 'e'});
  const ProgramRun run =
      RunProgram(L"filterhost.exe", L"--stream \"" + plain + L"\" \"" + empty + L"\" \"" + garbage + L"\"");
  EXPECT_EQ(1u, run.exit_code) << run.output;
  const std::vector<std::string> lines = Lines(run.output);
  ASSERT_EQ(3u, lines.size()) << run.output;
  EXPECT_TRUE(Contains(lines[0], "\"load\":\"0x00000000\",\"chunks\":[],\"end\":\"0x80041700\"")) << lines[0];
  EXPECT_TRUE(Contains(lines[1], "\"load\":\"0x8004170C\"")) << lines[1];
  EXPECT_TRUE(Contains(lines[2], "\"load\":\"0x8004170C\"")) << lines[2];
}

TEST_F(HostTest, ProphostReadsTheThreePropertiesThroughTheRegisteredHandler) {
  ASSERT_EQ(S_OK, Register());
  TempFolder folder;
  const NamedSong& russian = Songs()[2];
  const ExpectedSong expected = ParsedSong(russian.bytes, russian.code_page);
  const std::wstring song = folder.Write(L"song.kar", russian.bytes);
  const std::wstring untitled = folder.Write(L"untitled.kar", TaggedSong("", ""));
  const ProgramRun run = RunProgram(L"prophost.exe", L"\"" + song + L"\" \"" + untitled + L"\"");
  EXPECT_EQ(0u, run.exit_code) << run.output;
  const std::vector<std::string> lines = Lines(run.output);
  ASSERT_EQ(2u, lines.size()) << run.output;
  EXPECT_TRUE(Contains(lines[0], "\"System.Title\":{\"get\":\"0x00000000\",\"type\":\"VT_LPWSTR\",\"value\":" +
                                     Json(expected.title) + "}"))
      << lines[0];
  EXPECT_TRUE(Contains(lines[0],
                       "\"System.Author\":{\"get\":\"0x00000000\",\"type\":\"VT_VECTOR|VT_LPWSTR\","
                       "\"value\":[" +
                           Json(expected.author) + "]}"))
      << lines[0];
  EXPECT_TRUE(
      Contains(lines[0], "\"System.Language\":{\"get\":\"0x00000000\",\"type\":\"VT_LPWSTR\",\"value\":\"RUS\"}"))
      << lines[0];
  EXPECT_TRUE(Contains(lines[1], "\"count\":1,")) << lines[1];
  EXPECT_TRUE(Contains(lines[1], "\"System.Title\":{\"get\":\"0x00000000\",\"type\":\"VT_EMPTY\"}")) << lines[1];
  EXPECT_TRUE(Contains(lines[1], "\"System.Author\":{\"get\":\"0x00000000\",\"type\":\"VT_EMPTY\"}")) << lines[1];
}

TEST_F(HostTest, BothHostsResolveWhileRegisteredAndNotAfter) {
  ASSERT_EQ(S_OK, Register());
  for (const wchar_t* host : {L"filterhost.exe", L"prophost.exe"}) {
    const ProgramRun run = RunProgram(host, L"--resolve .kar");
    EXPECT_EQ(0u, run.exit_code) << run.output;
    EXPECT_TRUE(Contains(run.output, "\"module\":" + Json(FilterModule::Get().path))) << run.output;
    EXPECT_TRUE(Contains(run.output, "\"threading_model\":\"Both\"")) << run.output;
  }
  ASSERT_EQ(S_OK, Unregister());
  for (const wchar_t* host : {L"filterhost.exe", L"prophost.exe"})
    EXPECT_EQ(4u, RunProgram(host, L"--resolve .kar").exit_code);
}

}  // namespace
}  // namespace lyrscan::testing
