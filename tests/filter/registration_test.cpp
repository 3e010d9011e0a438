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

// The high bit is set, so FAILED() holds for this code and a caller sees the registration as
// refused.
constexpr HRESULT kHandlerOfAnotherProgram = static_cast<HRESULT>(0x800700B7u);
// The high bit is clear, so this is a success code other than S_OK: the classes are registered,
// but at least one extension was left to its owner. Tests compare with it exactly, because
// SUCCEEDED() would not tell the two apart.
constexpr HRESULT kSomeExtensionsLeftAlone = static_cast<HRESULT>(0x00040200u);
constexpr wchar_t kPropertyHandlers[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers\\";
// The order matters: OurKeys() reports two entries for each extension in this order, and the tests
// below spell out positions in that list.
const std::wstring kExtensions[] = {L".kar", L".mid", L".midi"};

const std::wstring kFilter = GuidString(CLSID_CKarFilter);
const std::wstring kPropertyHandler = GuidString(CLSID_CKarPropertyHandler);
const std::wstring kPersistentHandler = GuidString(CLSID_CKarPersistentHandler);
// Beneath a persistent handler's class key, the default value of this subkey names the filter
// class. It is the link between the persistent handler and the filter.
const std::wstring kFilterAddin = L"\\PersistentAddinsRegistered\\{89BCB740-6119-101A-BCB7-00DD010655AF}";
// Another program's classes, and the file type it gives .kar.
const std::wstring kOtherProgram = L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
// The three ids play different parts: kOtherProgram is used as a handler, kOtherFilter as the
// filter that handler leads to, and kOtherClass as the class of the file type.
const std::wstring kOtherFilter = L"{1A2B3C4D-5E6F-4071-8293-A4B5C6D7E8F9}";
const std::wstring kOtherClass = L"{2B3C4D5E-6F70-4182-93A4-B5C6D7E8F90A}";
const std::wstring kOtherFileType = L"OtherApp.kar";

std::wstring ClassKey(const std::wstring& class_id) { return L"CLSID\\" + class_id; }

class RegistrationTest : public FilterModuleTest {
 protected:
  // guard_ is a member, so it is constructed before SetUp runs and has seen the keys before they
  // are deleted here.
  void SetUp() override {
    FilterModuleTest::SetUp();
    // Each test starts from a registry without the extensions.
    for (const std::wstring& extension : kExtensions) {
      // The results are ignored because a key that isn't there is as good as one just deleted.
      RegDeleteTreeW(HKEY_CLASSES_ROOT, extension.c_str());
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, (kPropertyHandlers + extension).c_str());
    }
  }
  static HRESULT Register() { return FilterModule::Get().RegisterServer(); }
  static HRESULT Unregister() { return FilterModule::Get().UnregisterServer(); }

  // A test that writes to a key outside this list would leave it behind, so a new key must be
  // added here too. The other program's classes and file type are listed because the tests create
  // them.
  RegistryGuard guard_{{{HKEY_CLASSES_ROOT, L".kar"},
                        {HKEY_CLASSES_ROOT, L".mid"},
                        {HKEY_CLASSES_ROOT, L".midi"},
                        {HKEY_CLASSES_ROOT, kOtherFileType},
                        {HKEY_CLASSES_ROOT, ClassKey(kFilter)},
                        {HKEY_CLASSES_ROOT, ClassKey(kPropertyHandler)},
                        {HKEY_CLASSES_ROOT, ClassKey(kPersistentHandler)},
                        {HKEY_CLASSES_ROOT, ClassKey(kOtherProgram)},
                        {HKEY_CLASSES_ROOT, ClassKey(kOtherFilter)},
                        {HKEY_CLASSES_ROOT, ClassKey(kOtherClass)},
                        {HKEY_LOCAL_MACHINE, kPropertyHandlers + std::wstring(L".kar")},
                        {HKEY_LOCAL_MACHINE, kPropertyHandlers + std::wstring(L".mid")},
                        {HKEY_LOCAL_MACHINE, kPropertyHandlers + std::wstring(L".midi")}}};
};

// Which of our keys are there: the three classes, then each extension's
// persistent handler and property handler.
std::vector<bool> OurKeys(REGSAM view = 0) {
  // Positions 0 to 2 are the filter, the property handler and the persistent handler. Extension i
  // then has its persistent handler at 3 + 2i and its property handler at 4 + 2i, so .mid is at 5
  // and 6.
  std::vector<bool> keys = {KeyExists(HKEY_CLASSES_ROOT, ClassKey(kFilter), view),
                            KeyExists(HKEY_CLASSES_ROOT, ClassKey(kPropertyHandler), view),
                            KeyExists(HKEY_CLASSES_ROOT, ClassKey(kPersistentHandler), view)};
  for (const std::wstring& extension : kExtensions) {
    // An entry counts only if its text is our id. Another program's id, a number or a missing key
    // all read as false, so tests that care which of these it is look at the key as well.
    keys.push_back(RegistryText(HKEY_CLASSES_ROOT, extension + L"\\PersistentHandler", nullptr, view) ==
                   kPersistentHandler);
    keys.push_back(RegistryText(HKEY_LOCAL_MACHINE, kPropertyHandlers + extension, nullptr, view) == kPropertyHandler);
  }
  return keys;
}
// Nine entries: three classes and two handlers for each of three extensions.
const std::vector<bool> kAll(9, true);
const std::vector<bool> kNone(9, false);

TEST_F(RegistrationTest, WritesTheChainFromEachExtensionToTheModuleAndRemovesIt) {
  ASSERT_EQ(S_OK, Register());
  // The path as the loaded module has it, so the registry must name this very file.
  const std::wstring& module = FilterModule::Get().Path();
  // The persistent handler is left out because it is a registry entry that leads to the filter,
  // with no code of its own to load.
  for (const std::wstring& class_id : {kFilter, kPropertyHandler}) {
    SCOPED_TRACE(class_id);
    EXPECT_EQ(module, RegistryText(HKEY_CLASSES_ROOT, ClassKey(class_id) + L"\\InprocServer32"));
    // With "Both", COM creates the object directly in the caller's apartment, whether
    // single-threaded or multithreaded.
    EXPECT_EQ(L"Both", RegistryText(HKEY_CLASSES_ROOT, ClassKey(class_id) + L"\\InprocServer32", L"ThreadingModel"));
  }
  // This closes the chain: the extension names the persistent handler, that names the filter class
  // here, and the filter class names the module.
  EXPECT_EQ(kFilter, RegistryText(HKEY_CLASSES_ROOT, ClassKey(kPersistentHandler) + kFilterAddin));
  EXPECT_EQ(kAll, OurKeys());
  // The two view flags pick the 64-bit or the 32-bit side of the registry, which are separate only
  // for a 64-bit build's purposes here.
  if (sizeof(void*) == 8) {
    // The 64-bit module writes the 64-bit view, and only that.
    EXPECT_EQ(kAll, OurKeys(KEY_WOW64_64KEY));
    EXPECT_EQ(kNone, OurKeys(KEY_WOW64_32KEY));
  }

  // The second run finds our own ids on the extensions. It must take them as ours and return S_OK,
  // not count them as another program's handlers.
  EXPECT_EQ(S_OK, Register()) << "registering again";
  EXPECT_EQ(kAll, OurKeys());
  ASSERT_EQ(S_OK, Unregister());
  EXPECT_EQ(kNone, OurKeys());
  // SetUp deleted these keys, so the registration created them and nobody else has put anything in
  // them.
  for (const std::wstring& extension : kExtensions)
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, extension)) << "made by the registration, empty, gone with it";
  EXPECT_EQ(S_OK, Unregister()) << "with nothing left to remove";
}

TEST_F(RegistrationTest, LeavesAnotherProgramsExtensionEntriesAlone) {
  // The file type named here has no handler of its own, so .kar is still free to take even though
  // the extension belongs to another program.
  SetValue(HKEY_CLASSES_ROOT, L".kar", nullptr, L"KaraokePlayer.Song");
  SetValue(HKEY_CLASSES_ROOT, L".kar", L"Content Type", L"audio/midi");
  SetValue(HKEY_CLASSES_ROOT, L".kar\\OpenWithProgids", L"KaraokePlayer.Song", L"");
  // An empty handler names no program; what else is beneath it is not ours.
  SetValue(HKEY_CLASSES_ROOT, L".mid\\PersistentHandler", nullptr, L"");
  // A subkey under the very key we write to. Unregistering may take out our default value but must
  // not delete the whole tree.
  SetValue(HKEY_CLASSES_ROOT, L".mid\\PersistentHandler\\Other", L"Setting", L"1");
  ASSERT_EQ(S_OK, Register());
  EXPECT_EQ(L"KaraokePlayer.Song", RegistryText(HKEY_CLASSES_ROOT, L".kar"));
  EXPECT_EQ(L"1", RegistryText(HKEY_CLASSES_ROOT, L".mid\\PersistentHandler\\Other", L"Setting"));
  // All nine are there, so neither the foreign file type on .kar nor the empty handler on .mid
  // counted as being served.
  EXPECT_EQ(kAll, OurKeys());
  ASSERT_EQ(S_OK, Unregister());
  EXPECT_EQ(kNone, OurKeys());
  EXPECT_EQ(L"KaraokePlayer.Song", RegistryText(HKEY_CLASSES_ROOT, L".kar"));
  EXPECT_EQ(L"audio/midi", RegistryText(HKEY_CLASSES_ROOT, L".kar", L"Content Type"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L".kar\\OpenWithProgids"));
  // Our handler is gone from .mid while the foreign subkey remains, which shows that the key was
  // emptied of our value and not removed.
  EXPECT_EQ(L"1", RegistryText(HKEY_CLASSES_ROOT, L".mid\\PersistentHandler\\Other", L"Setting"));
}

// The ways another program may already serve .kar; each leaves .kar to it
// and registers the other extensions.
TEST_F(RegistrationTest, LeavesAnExtensionThatAnotherProgramServesToIt) {
  struct Setting {
    HKEY root;
    std::wstring key;
    std::wstring text;  // empty: a REG_DWORD
  };
  struct Case {
    const char* name;
    std::vector<Setting> settings;
    // An empty entry has a null root, and the check after unregistering is then skipped.
    Setting kept;  // what must stay as it was
  } const cases[] = {
      {"its persistent handler",
       {{HKEY_CLASSES_ROOT, L".kar\\PersistentHandler", kOtherProgram}},
       {HKEY_CLASSES_ROOT, L".kar\\PersistentHandler", kOtherProgram}},
      {"its property handler",
       {{HKEY_LOCAL_MACHINE, kPropertyHandlers + std::wstring(L".kar"), kOtherProgram}},
       {HKEY_LOCAL_MACHINE, kPropertyHandlers + std::wstring(L".kar"), kOtherProgram}},
      {"a persistent handler that is not text", {{HKEY_CLASSES_ROOT, L".kar\\PersistentHandler", L""}}, {}},
      {"its file type's persistent handler",
       {{HKEY_CLASSES_ROOT, L".kar", kOtherFileType},
        {HKEY_CLASSES_ROOT, kOtherFileType + L"\\PersistentHandler", kOtherProgram}},
       {HKEY_CLASSES_ROOT, kOtherFileType + L"\\PersistentHandler", kOtherProgram}},
      {"the persistent handler of its file type's class",
       {{HKEY_CLASSES_ROOT, L".kar", kOtherFileType},
        {HKEY_CLASSES_ROOT, kOtherFileType + L"\\CLSID", kOtherClass},
        {HKEY_CLASSES_ROOT, ClassKey(kOtherClass) + L"\\PersistentHandler", kOtherProgram}},
       {HKEY_CLASSES_ROOT, ClassKey(kOtherClass) + L"\\PersistentHandler", kOtherProgram}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Empty text stands for a value of the wrong type: a number is written where a handler id is
    // expected. It names no program, yet it isn't ours to overwrite.
    for (const Setting& setting : test.settings) {
      if (setting.text.empty())
        SetNumber(setting.root, setting.key, nullptr, 1);
      else
        SetValue(setting.root, setting.key, nullptr, setting.text);
    }
    // The file type cases put nothing under .kar's own handler keys. The registration has to
    // follow .kar to OtherApp.kar, and in the last case on through its CLSID to that class, to
    // find the handler.
    EXPECT_EQ(kSomeExtensionsLeftAlone, Register());
    EXPECT_NE(kPersistentHandler, RegistryText(HKEY_CLASSES_ROOT, L".kar\\PersistentHandler"));
    EXPECT_NE(kPropertyHandler, RegistryText(HKEY_LOCAL_MACHINE, kPropertyHandlers + std::wstring(L".kar")));
    // Positions 3 and 4 are false: .kar gets neither of our handlers, even if only one kind was
    // taken. The three classes and both handlers of .mid and .midi are written as usual.
    EXPECT_EQ((std::vector<bool>{true, true, true, false, false, true, true, true, true}), OurKeys());
    // Returns plain S_OK even though the registration was partial, since the other program's
    // entries are not counted as something left undone.
    EXPECT_EQ(S_OK, Unregister());
    EXPECT_EQ(kNone, OurKeys());
    if (test.kept.root != nullptr) {
      EXPECT_EQ(test.kept.text, RegistryText(test.kept.root, test.kept.key)) << "not ours to remove";
    }
    // The next case needs a free .kar, so what this one wrote is deleted here. Waiting for guard_
    // would be too late, as it works per test and not per case.
    for (const Setting& setting : test.settings) RegDeleteTreeW(setting.root, setting.key.c_str());
  }
}

TEST_F(RegistrationTest, WritesNothingWhenAnotherProgramServesEveryExtension) {
  for (const std::wstring& extension : kExtensions)
    SetValue(HKEY_CLASSES_ROOT, extension + L"\\PersistentHandler", nullptr, kOtherProgram);
  // One free extension would give the partial success code. With none left there is nothing to
  // serve, so the call fails.
  EXPECT_EQ(kHandlerOfAnotherProgram, Register());
  EXPECT_EQ(kNone, OurKeys());
  // kNone already says this of the classes. It is checked by itself because a class key without an
  // extension pointing to it would be easy to overlook.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(kFilter))) << "nothing of ours written";
  // Unregistering after a refused registration must succeed and leave the other program's
  // handlers, as the loop below checks.
  EXPECT_EQ(S_OK, Unregister());
  for (const std::wstring& extension : kExtensions)
    EXPECT_EQ(kOtherProgram, RegistryText(HKEY_CLASSES_ROOT, extension + L"\\PersistentHandler"));
}

// A handler changed by hand after the registration is not ours any more:
// it stays, and everything of ours still goes.
TEST_F(RegistrationTest, UnregisteringRemovesOurClassesWhateverBecameOfAHandler) {
  ASSERT_EQ(S_OK, Register());
  // The text id is replaced by a number, so an unregistration that expects text meets a value it
  // can't compare with ours.
  SetNumber(HKEY_CLASSES_ROOT, L".kar\\PersistentHandler", nullptr, 7);
  // The other kind of change: a valid id, but another program's. It is made on a different
  // extension so that both are met in one run.
  SetValue(HKEY_LOCAL_MACHINE, kPropertyHandlers + std::wstring(L".mid"), nullptr, kOtherProgram);
  EXPECT_EQ(S_OK, Unregister());
  EXPECT_EQ(kNone, OurKeys());
  // OurKeys() reads a removed and a replaced handler alike as false, so only looking at the key
  // itself shows that the changed one was kept.
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L".kar\\PersistentHandler"));
  EXPECT_EQ(kOtherProgram, RegistryText(HKEY_LOCAL_MACHINE, kPropertyHandlers + std::wstring(L".mid")));
}

// A registration that fails halfway puts back what was there.
TEST_F(RegistrationTest, AFailedRegistrationLeavesTheRegistryAsItWas) {
  // .midi exists beforehand with one value while .kar doesn't, so the undo has to handle both:
  // restore one key to what it held and remove the other altogether.
  SetValue(HKEY_CLASSES_ROOT, L".midi", L"Content Type", L"audio/midi");
  {
    // The lock sits beneath the persistent handler's class key and lasts to the closing brace, so
    // Register() meets it partway through its work.
    const LockedKey locked(HKEY_CLASSES_ROOT, ClassKey(kPersistentHandler) + L"\\Locked");
    // A failing HRESULT is negative. The exact code is left open because it depends on which
    // registry call is stopped.
    EXPECT_GT(0, Register());
  }
  // Position 2 is true because a subkey can't exist without its parent: locking one made the
  // persistent handler's class key.
  EXPECT_EQ((std::vector<bool>{false, false, true, false, false, false, false, false, false}), OurKeys())
      << "only the class key of the locked subkey is left";
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L".kar"));
  // The names are compared as whole lists, so a leftover default value or an empty
  // PersistentHandler subkey would show up here.
  EXPECT_EQ(std::vector<std::wstring>{L"Content Type"}, ValueNames(HKEY_CLASSES_ROOT, L".midi"));
  EXPECT_EQ(std::vector<std::wstring>{}, SubkeyNames(HKEY_CLASSES_ROOT, L".midi"));
}

// lyrscan.dll stops at 260 characters; this module registers the path it has.
TEST_F(RegistrationTest, RegistersAModuleOfAnyPathLength) {
  TempFolder folder;
  std::wstring path = folder.Path();
  // CreateDirectoryW makes one level at a time, so each step creates its folder. A step adds 33
  // characters, so a shorter start ends between 300 and 332, and the file name's 18 bring the path
  // to at least 318.
  while (path.size() < 300) {
    path += L"\\a-folder-with-a-rather-long-name";
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  }
  path += L"\\lyrscanfilter.dll";
  ASSERT_TRUE(CopyFileW(FilterModule::Get().Path().c_str(), path.c_str(), FALSE));
  // The copy is a module of its own with its own path, so it must register that one and not the
  // path of the build's module. It is declared after the folder and so is destroyed before it.
  const InprocServer copy(path);
  ASSERT_TRUE(copy.Loaded());
  EXPECT_EQ(S_OK, copy.RegisterServer());
  EXPECT_EQ(path, RegistryText(HKEY_CLASSES_ROOT, ClassKey(kFilter) + L"\\InprocServer32"));
  EXPECT_EQ(S_OK, copy.UnregisterServer());
  EXPECT_EQ(kNone, OurKeys());
}

// ---------------------------------------------------------------------------
// The stand-in hosts over a registered module.

// Runs a program of the build beside the test, with its standard output read.
ProgramRun RunProgram(const std::wstring& program, const std::wstring& arguments) {
  // The qualified name picks the helper declared directly in the enclosing namespace, not this
  // function. Only the program is quoted here, so callers must quote any path in the arguments
  // that may hold spaces.
  return testing::RunProgram(Quoted(BesideTest(program)) + L" " + arguments);
}

// The text as the hosts print it inside a JSON string.
std::string Json(const std::wstring& text) {
  // The length is passed explicitly, so no terminator is counted or written. For empty text the
  // size is 0 and the result is just the two quotes.
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
  std::string out = "\"";
  // Going byte by byte is right for UTF-8, as the bytes of a multi-byte character are all 0x80 or
  // above and can't be mistaken for a quote or backslash. C:\Other becomes C:\\Other; control
  // characters other than CR and LF pass through unchanged.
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
    // The name is widened character by character, which is right for ASCII names only. The .kar
    // ending is what leads the host to the registered filter.
    arguments += L" \"" + folder.Write(std::wstring(song.name.begin(), song.name.end()) + L".kar", song.bytes) + L"\"";
    // Kept in the order of the arguments, because the output is matched to the songs by position.
    expected.push_back(ParsedSong(song.bytes, song.code_page));
  }
  const ProgramRun run = RunProgram(L"filterhost.exe", arguments);
  EXPECT_EQ(0u, run.exit_code) << "every load succeeded and the module agreed to unload\n" << run.output;
  const std::vector<std::string> lines = Lines(run.output);
  // Without --stream the host prints two lines per file, one for each way of loading.
  ASSERT_EQ(2 * expected.size(), lines.size()) << run.output;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const ExpectedSong& song = expected[i / 2];
    SCOPED_TRACE(line);
    EXPECT_TRUE(Contains(line, i % 2 == 0 ? "\"by\":\"stream\"" : "\"by\":\"path\""));
    EXPECT_TRUE(Contains(line, "\"load\":\"0x00000000\""));
    // Json() adds the closing quote, so the whole value must match. A title that merely starts
    // with the expected text would fail.
    EXPECT_TRUE(Contains(line,
                         "\"pid\":2,\"kind\":\"value\",\"get_value\":\"0x00000000\",\"type\":\"VT_LPWSTR\","
                         "\"value\":" +
                             Json(song.title)));
    // The filter gives the author as a single string, where the property handler gives a vector of
    // one.
    EXPECT_TRUE(Contains(line,
                         "\"pid\":4,\"kind\":\"value\",\"get_value\":\"0x00000000\",\"type\":\"VT_LPWSTR\","
                         "\"value\":" +
                             Json(song.author)));
    EXPECT_TRUE(Contains(line, "\"pid\":19,\"kind\":\"text\",\"text\":" + Json(song.lyrics)));
    // The text chunk and the list of chunks each end with a code of their own, so both must be
    // seen for the host to have read to the end.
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
  // With --stream there is one line per file, so three files give three lines.
  const ProgramRun run =
      RunProgram(L"filterhost.exe", L"--stream \"" + plain + L"\" \"" + empty + L"\" \"" + garbage + L"\"");
  // Exit code 1 comes from the two files that fail to load. The first one loads.
  EXPECT_EQ(1u, run.exit_code) << run.output;
  const std::vector<std::string> lines = Lines(run.output);
  ASSERT_EQ(3u, lines.size()) << run.output;
  // A MIDI file without a song isn't an error: the load succeeds and the list of chunks is empty,
  // unlike the two files below.
  EXPECT_TRUE(Contains(lines[0], "\"load\":\"0x00000000\",\"chunks\":[],\"end\":\"0x80041700\"")) << lines[0];
  EXPECT_TRUE(Contains(lines[1], "\"load\":\"0x8004170C\"")) << lines[1];
  EXPECT_TRUE(Contains(lines[2], "\"load\":\"0x8004170C\"")) << lines[2];
}

TEST_F(HostTest, ProphostReadsTheThreePropertiesThroughTheRegisteredHandler) {
  ASSERT_EQ(S_OK, Register());
  TempFolder folder;
  // The position is tied to the fixed "RUS" expected below, so reordering Songs() would break this
  // test.
  const NamedSong& russian = Songs()[2];
  const ExpectedSong expected = ParsedSong(russian.bytes, russian.code_page);
  const std::wstring song = folder.Write(L"song.kar", russian.bytes);
  const std::wstring untitled = folder.Write(L"untitled.kar", TaggedSong("", ""));
  const ProgramRun run = RunProgram(L"prophost.exe", L"\"" + song + L"\" \"" + untitled + L"\"");
  // An absent title or author doesn't count as a failure, so the exit code stays 0 with the
  // untitled file among the arguments.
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
  // Title and author are empty and so left out, which leaves one property. Asking for the missing
  // two still succeeds, with VT_EMPTY.
  EXPECT_TRUE(Contains(lines[1], "\"count\":1,")) << lines[1];
  EXPECT_TRUE(Contains(lines[1], "\"System.Title\":{\"get\":\"0x00000000\",\"type\":\"VT_EMPTY\"}")) << lines[1];
  EXPECT_TRUE(Contains(lines[1], "\"System.Author\":{\"get\":\"0x00000000\",\"type\":\"VT_EMPTY\"}")) << lines[1];
}

// Each resolution runs a fresh process, so the answer comes from the registry as it stands and not
// from anything a host remembers.
TEST_F(HostTest, BothHostsResolveEachExtensionWhileRegisteredAndNotAfter) {
  ASSERT_EQ(S_OK, Register());
  for (const wchar_t* host : {L"filterhost.exe", L"prophost.exe"}) {
    for (const std::wstring& extension : kExtensions) {
      SCOPED_TRACE(extension);
      const ProgramRun run = RunProgram(host, L"--resolve " + extension);
      EXPECT_EQ(0u, run.exit_code) << run.output;
      EXPECT_TRUE(Contains(run.output, "\"module\":" + Json(FilterModule::Get().Path()))) << run.output;
      EXPECT_TRUE(Contains(run.output, "\"threading_model\":\"Both\"")) << run.output;
    }
  }
  // The same six lookups are made again, and exit code 4 is now expected from both hosts, so a
  // single entry left behind for one extension would show.
  ASSERT_EQ(S_OK, Unregister());
  for (const wchar_t* host : {L"filterhost.exe", L"prophost.exe"})
    for (const std::wstring& extension : kExtensions)
      EXPECT_EQ(4u, RunProgram(host, L"--resolve " + extension).exit_code);
}

// Another program's filter reached through the file type's class keeps
// serving .kar after we register.
TEST_F(HostTest, FilterhostStillFindsAnotherProgramsFilterThroughTheFileType) {
  // The lookup goes from .kar to its file type, from there to the persistent handler, through the
  // handler's class key to the filter class, and last to the module path. Leaving out one of these
  // values would break the chain.
  SetValue(HKEY_CLASSES_ROOT, L".kar", nullptr, kOtherFileType);
  SetValue(HKEY_CLASSES_ROOT, kOtherFileType + L"\\PersistentHandler", nullptr, kOtherProgram);
  SetValue(HKEY_CLASSES_ROOT, ClassKey(kOtherProgram) + kFilterAddin, nullptr, kOtherFilter);
  // This file is not created by the test, so --resolve has to succeed from the registry entries
  // alone.
  SetValue(HKEY_CLASSES_ROOT, ClassKey(kOtherFilter) + L"\\InprocServer32", nullptr, L"C:\\Other\\filter.dll");
  SetValue(HKEY_CLASSES_ROOT, ClassKey(kOtherFilter) + L"\\InprocServer32", L"ThreadingModel", L"Both");
  // A handler of ours written straight under .kar would hide the one reached through the file
  // type, which is why .kar must be left alone although its own key names no handler.
  ASSERT_EQ(kSomeExtensionsLeftAlone, Register());
  const ProgramRun kar = RunProgram(L"filterhost.exe", L"--resolve .kar");
  EXPECT_EQ(0u, kar.exit_code) << kar.output;
  EXPECT_TRUE(Contains(kar.output, "\"module\":" + Json(L"C:\\Other\\filter.dll"))) << kar.output;
  // The refusal is per extension: .mid was free, so it leads to our module.
  const ProgramRun mid = RunProgram(L"filterhost.exe", L"--resolve .mid");
  EXPECT_TRUE(Contains(mid.output, "\"module\":" + Json(FilterModule::Get().Path()))) << mid.output;
  EXPECT_EQ(S_OK, Unregister());
}

}  // namespace
}  // namespace lyrscan::testing
