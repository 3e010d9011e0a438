// The setup of this build, silent, under Wine in a prefix of its own: what it
// installs serves the stand-in hosts through the registry, and its
// uninstaller leaves the disk and the registry as it found them.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "com/unique_resource.h"
#include "testhost/host_program.h"
#include "tests/filter/filter_module.h"
#include "tools/demo_song_book.h"
#include "tools/lyric_event_songs.h"

namespace lyrscan::testing {
namespace {

using testhost::Utf8;

// The tests are built for the same width as the setup they run, so this picks the display name,
// the registry view and the desktop search expectations.
constexpr bool k64Bit = sizeof(void*) == 8;
constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\lyrscan";
constexpr wchar_t kRegistrarClassKey[] = L"CLSID\\{BB8B07A0-B8D1-44E0-A262-C9B7212AEC68}";
// An id planted as another program's handler. The tests read it back afterwards to show that
// neither the setup nor the uninstaller replaced it.
constexpr wchar_t kOtherHandler[] = L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";
constexpr int kHostNotRegistered = 4;

// True for files and folders alike. Every failure to read the attributes counts as not there, not
// just a missing path.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Registry keys and Windows paths ignore case, so both sides of such a comparison go through here
// first.
std::wstring Lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
  return text;
}

// Runs a command line and waits, within the time limit, for it and for every
// program it starts.
ProgramRun RunAndWait(const std::wstring& line) {
  // Waiting for the children matters for the uninstaller, which goes on in a copy of itself:
  // without it the checks of the folder and the registry would run while files are still being
  // removed.
  return RunProgram(line, {.read_output = false, .wait_for_children = true});
}

// A program of the build beside the test, with its standard output read.
ProgramRun RunBeside(const std::wstring& program, const std::wstring& arguments) {
  // The arguments are joined as they are, so callers quote each path themselves.
  return RunProgram(Quoted(BesideTest(program)) + L" " + arguments);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

// install.log: UTF-16 with a byte order mark, so that any folder name
// survives; "<not UTF-16>" otherwise.
std::wstring ReadLog(const std::wstring& path) {
  const std::string bytes = ReadWholeFile(path);
  // An odd length cannot be UTF-16, and the size test comes first so that the two mark bytes can
  // be read. The returned marker matches none of the expected log lines, so the caller's check
  // fails and prints it.
  if (bytes.size() < 2 || bytes.size() % 2 != 0 || bytes[0] != '\xFF' || bytes[1] != '\xFE') return L"<not UTF-16>";
  // The mark is left out of the text: a log of 10 bytes gives (10 - 2) / 2 = 4 characters.
  std::wstring text((bytes.size() - 2) / 2, L'\0');
  std::memcpy(text.data(), bytes.data() + 2, text.size() * sizeof(wchar_t));
  // A second mark would mean that text with a mark of its own was appended to the log; it is
  // reported in the same way, as a text that matches no expected line.
  if (Contains(text, std::wstring(1, L'\xFEFF'))) return L"<a byte order mark inside>";
  return text;
}

std::wstring TempFile(const wchar_t* name) {
  wchar_t temp[MAX_PATH];
  // GetTempPathW ends its path with a backslash, so the name can follow directly.
  const DWORD length = GetTempPathW(MAX_PATH, temp);
  return std::wstring(temp, length) + name;
}

// A text as the stand-in hosts print it in their JSON.
std::string Json(const std::wstring& text) { return testhost::JsonString(text); }

// ---- The registry as regedit exports it --------------------------------

// Key name -> its value lines, in the order exported.
using RegistryExport = std::map<std::wstring, std::vector<std::wstring>>;

// What Wine itself rewrites while programs come and go (its devices, display,
// services and network cards), and what the stand-in registrar keeps of its
// calls.
bool Volatile(const std::wstring& key) {
  // The prefixes are in lower case and keep the bracket that opens a key line of the export. One
  // that ends in a backslash leaves out the subkeys but still compares the key itself; one that
  // ends in a closing bracket leaves out just that key; one with neither also covers longer names
  // that begin the same way.
  static const wchar_t* const kPrefixes[] = {
      L"[hkey_local_machine\\system\\currentcontrolset\\control\\deviceclasses\\",
      L"[hkey_local_machine\\system\\currentcontrolset\\control\\servicecurrent]",
      L"[hkey_local_machine\\system\\currentcontrolset\\control\\video\\",
      L"[hkey_local_machine\\system\\currentcontrolset\\control\\class\\",
      L"[hkey_local_machine\\system\\currentcontrolset\\enum\\",
      L"[hkey_local_machine\\system\\currentcontrolset\\control\\session manager\\environment",
      L"[hkey_local_machine\\software\\microsoft\\windows nt\\currentversion\\networkcards\\",
      L"[hkey_local_machine\\software\\wow6432node\\microsoft\\windows nt\\currentversion\\networkcards\\",
      L"[hkey_local_machine\\software\\wine\\",
      L"[hkey_users\\s-1-5-21-0-0-0-1000\\software\\wine\\",
      L"[hkey_users\\s-1-5-21-0-0-0-1000\\software\\lyrscan-testhost",
  };
  const std::wstring lower = Lower(key);
  // Searching backwards from position 0 can match only at the start, so this asks whether the line
  // begins with the prefix.
  return std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                     [&](const wchar_t* prefix) { return lower.rfind(prefix, 0) == 0; });
}

// Has regedit write the whole registry to a file, then folds that text into one entry per key.
// Tests call it before the setup and after the uninstaller and hand both results to Differences,
// so what a test plants itself must be in place before the first call.
RegistryExport ExportRegistry() {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::wstring path = std::wstring(temp) + L"lyrscan-setup-test.reg";
  // A file left by an earlier run must not be read as this export if regedit fails to write its
  // own.
  DeleteFileW(path.c_str());
  const ProgramRun exported = RunAndWait(L"regedit.exe /E " + Quoted(path));
  EXPECT_TRUE(exported.in_time && exported.exit_code == 0) << "regedit /E: " << exported.exit_code;
  const std::string bytes = ReadWholeFile(path);
  DeleteFileW(path.c_str());
  // The export is UTF-16, two bytes to a character, so its bytes can be copied straight into the
  // string.
  std::wstring text(bytes.size() / 2, L'\0');
  std::copy_n(bytes.data(), text.size() * 2, reinterpret_cast<char*>(text.data()));

  RegistryExport registry;
  // Points at the list of the key being read. It is null before the first key and inside a
  // volatile one, and value lines met then are dropped.
  std::vector<std::wstring>* values = nullptr;
  std::wstring line;
  // Skips the byte order mark, which would otherwise stick to the first line.
  std::size_t start = text.empty() || text[0] != 0xFEFF ? 0 : 1;
  while (start < text.size()) {
    std::size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring piece = text.substr(start, end - start);
    start = end + 1;
    if (!piece.empty() && piece.back() == L'\r') piece.pop_back();
    line += piece;
    // Long binary values are broken with a backslash at the line end. The pieces gather in `line`,
    // which is not cleared on this path: `"a"=hex:01,\` and then `  02` become `"a"=hex:01,  02`.
    // The indent stays in, which does no harm because both exports are joined in the same way.
    if (!line.empty() && line.back() == L'\\') {  // a value continued on the next line
      line.pop_back();
      continue;
    }
    if (line.size() > 1 && line.front() == L'[') {
      // A key without values still gets an entry here, so an empty key left behind shows up as a
      // difference.
      values = Volatile(line) ? nullptr : &registry[line];
    } else if (!line.empty() && values != nullptr && line.front() != L';' &&
               line.rfind(L"\"PendingFileRenameOperations\"=", 0) != 0) {
      values->push_back(line);
    }
    line.clear();
  }
  // Two empty exports would compare as equal and let every test that relies on them pass; a real
  // registry has far more keys than this.
  EXPECT_GT(registry.size(), 1000u) << "an export of the whole registry";
  return registry;
}

// What is to be removed at the next start (the uninstaller's copy of
// itself in the temporary folder, say), which the exports leave out.
std::vector<std::wstring> PendingRemovals() {
  wchar_t data[32768] = {};
  // Two characters are held back from the size given to the call: 65536 - 4 = 65532 bytes. They
  // stay zero from the initialization, so the text ends in an empty string however long the value
  // is.
  DWORD size = sizeof data - 2 * sizeof(wchar_t);
  RegGetValueW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager",
               L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr, data, &size);
  std::vector<std::wstring> paths;
  for (const wchar_t* path = data; *path != L'\0'; path += wcslen(path) + 1) paths.push_back(path);
  return paths;
}

// Keys and values only in one export, "+" after, "-" before.
std::vector<std::string> Differences(const RegistryExport& before, const RegistryExport& after) {
  // Values are compared as whole lines, so a changed one appears twice: `"a"="1"` turned into
  // `"a"="2"` gives a "-" line and a "+" line. The order of the values within a key does not
  // count.
  std::vector<std::string> differences;
  for (const auto& [key, values] : before) {
    const auto found = after.find(key);
    // A key that is gone is reported once, without its values; there is nothing on the other side
    // to compare them with.
    if (found == after.end()) {
      differences.push_back("- " + Utf8(key));
      continue;
    }
    for (const std::wstring& value : values)
      if (std::find(found->second.begin(), found->second.end(), value) == found->second.end())
        differences.push_back("- " + Utf8(key) + " " + Utf8(value));
    for (const std::wstring& value : found->second)
      if (std::find(values.begin(), values.end(), value) == values.end())
        differences.push_back("+ " + Utf8(key) + " " + Utf8(value));
  }
  // Keys in both exports were compared in both directions above, so only the new ones remain,
  // reported by name alone.
  for (const auto& [key, values] : after)
    if (before.find(key) == before.end()) differences.push_back("+ " + Utf8(key));
  return differences;
}

// ---- Registry values -------------------------------------------------------

// "<missing>" when the key or the value is not there; a number as decimal text.
std::wstring Value(HKEY root, const std::wstring& key, const wchar_t* name = nullptr, REGSAM view = 0) {
  HKEY opened = nullptr;
  // Other failures, such as denied access, also read as missing. Without a name, the key's default
  // value is read.
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &opened) != ERROR_SUCCESS) return L"<missing>";
  const UniqueHkey owned(opened);
  wchar_t data[2048];
  // The size is in bytes, 2048 * 2 = 4096. A longer text makes the call fail and so reads as
  // missing too.
  DWORD size = sizeof data;
  DWORD type = 0;
  if (RegGetValueW(opened, nullptr, name, RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type, data, &size) != ERROR_SUCCESS)
    return L"<missing>";
  // A number arrives as raw bytes in the text buffer. Turning it into decimal text, 1 into "1",
  // lets one table of strings check both kinds of value.
  if (type == REG_DWORD) {
    DWORD number = 0;
    std::memcpy(&number, data, sizeof number);
    return std::to_wstring(number);
  }
  return data;
}

// Creates the key with its missing parents. A failed ASSERT here ends only this helper, marks the
// test as failed and lets the test go on.
void SetValue(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& text, REGSAM view = 0) {
  HKEY created = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &created, nullptr));
  const UniqueHkey owned(created);
  // The size counts the terminating zero, as REG_SZ wants: an empty text is stored as (0 + 1) * 2
  // = 2 bytes.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(created, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))));
}

// RegDeleteTreeW takes no registry view, so the view is given when the root is opened and the
// delete goes through that handle. The result is ignored, since a key that is not there needs no
// removal.
void DeleteTree(HKEY root, const std::wstring& key, REGSAM view = 0) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, nullptr, 0, KEY_ALL_ACCESS | view, &opened) != ERROR_SUCCESS) return;
  const UniqueHkey owned(opened);
  RegDeleteTreeW(opened, key.c_str());
}

// ---- The setup -------------------------------------------------------------

std::wstring SetupPath() { return BesideTest(std::wstring(L"..\\") + LYRSCAN_SETUP_NAME); }

// Windows sets this variable to suit the width of the process, so a 32-bit test on a 64-bit system
// gets the folder for 32-bit programs, as a 32-bit setup does.
std::wstring ProgramFiles() {
  wchar_t folder[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"ProgramFiles", folder, MAX_PATH);
  return std::wstring(folder, length);
}

// The demo songs, in a folder of their own, and what each must give.
struct DemoFiles {
  // The folder is a member so that the files last as long as the arguments that name them; keep
  // the object alive until the host has run.
  TempFolder folder;
  // Each path is preceded by a space, so the list can be appended to other arguments without a
  // separator.
  std::wstring arguments;  // every file, quoted
  std::vector<ExpectedSong> expected;

  DemoFiles() {
    for (std::size_t i = 0; i < songs::DemoSongs().size(); ++i) {
      // Only as many songs as DemoSongs() has are taken from the front of Songs(). Names are
      // widened character by character, which holds for plain ASCII names.
      const NamedSong& song = Songs()[i];
      arguments += L" " + Quoted(folder.Write(std::wstring(song.name.begin(), song.name.end()), song.bytes));
      expected.push_back(ParsedSong(song.bytes, song.code_page));
    }
    // The other extensions the filter serves.
    for (const wchar_t* name : {L"first song.mid", L"first song.midi"}) {
      arguments += L" " + Quoted(folder.Write(name, Songs()[0].bytes));
      // The bytes are those of the first song, so its expectation is repeated. `expected` has to
      // stay in the order of the arguments, because the checks match output lines to songs by
      // position.
      expected.push_back(expected[0]);
    }
  }
};

// The filter through the registry, by stream and by path, and the property
// handler, each give every demo song's title, author and lyrics.
void ExpectHostsReadTheDemoSongs() {
  const DemoFiles demo;
  const ProgramRun filtered = RunBeside(L"filterhost.exe", demo.arguments);
  EXPECT_EQ(0u, filtered.exit_code) << filtered.output;
  const std::vector<std::string> chunks = Lines(filtered.output);
  // The filter host prints two lines for a file, one by stream and one by path. The check is an
  // ASSERT because the loop below would otherwise index past the expected songs.
  ASSERT_EQ(2 * demo.expected.size(), chunks.size()) << filtered.output;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const ExpectedSong& song = demo.expected[i / 2];
    SCOPED_TRACE(chunks[i]);
    EXPECT_TRUE(Contains(chunks[i], "\"load\":\"0x00000000\""));
    EXPECT_TRUE(Contains(chunks[i],
                         "\"pid\":2,\"kind\":\"value\",\"get_value\":\"0x00000000\","
                         "\"type\":\"VT_LPWSTR\",\"value\":" +
                             Json(song.title)));
    EXPECT_TRUE(Contains(chunks[i],
                         "\"pid\":4,\"kind\":\"value\",\"get_value\":\"0x00000000\","
                         "\"type\":\"VT_LPWSTR\",\"value\":" +
                             Json(song.author)));
    EXPECT_TRUE(Contains(chunks[i], "\"pid\":19,\"kind\":\"text\",\"text\":" + Json(song.lyrics)));
  }

  const ProgramRun properties = RunBeside(L"prophost.exe", demo.arguments);
  EXPECT_EQ(0u, properties.exit_code) << properties.output;
  const std::vector<std::string> lines = Lines(properties.output);
  // The property host prints one line for a file, so here line and song have the same index.
  ASSERT_EQ(demo.expected.size(), lines.size()) << properties.output;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ExpectedSong& song = demo.expected[i];
    SCOPED_TRACE(lines[i]);
    EXPECT_TRUE(Contains(lines[i], "\"System.Title\":{\"get\":\"0x00000000\",\"type\":\"VT_LPWSTR\",\"value\":" +
                                       Json(song.title) + "}"));
    // The author is a vector of strings, unlike the title, so the host prints an array; with one
    // author it has one element.
    EXPECT_TRUE(Contains(lines[i],
                         "\"System.Author\":{\"get\":\"0x00000000\",\"type\":\"VT_VECTOR|VT_LPWSTR\","
                         "\"value\":[" +
                             Json(song.author) + "]}"));
    EXPECT_TRUE(Contains(lines[i], "\"System.Language\":{\"get\":\"0x00000000\",\"type\":\"VT_LPWSTR\",\"value\":" +
                                       Json(song.language) + "}"));
  }
}

// A song whose words are only in lyric events, as .mid and .midi, through
// the registry by stream and by path.
void ExpectHostsReadALyricEventSong() {
  TempFolder folder;
  const songs::Bytes song = songs::LyricEventHarbourSong();
  // One song under two extensions, each read by stream and by path, gives the 2 * 2 = 4 lines
  // expected below.
  const ProgramRun filtered = RunBeside(L"filterhost.exe", Quoted(folder.Write(L"harbour.mid", song)) + L" " +
                                                               Quoted(folder.Write(L"harbour.midi", song)));
  EXPECT_EQ(0u, filtered.exit_code) << filtered.output;
  const std::vector<std::string> chunks = Lines(filtered.output);
  ASSERT_EQ(4u, chunks.size()) << filtered.output;
  // A word from the lyrics is enough here: it can reach the output only if the lyric events were
  // read.
  for (const std::string& chunk : chunks) EXPECT_TRUE(Contains(chunk, "lanterns")) << chunk;
}

void ExpectNoHandlerRegistered() {
  // The filter and the property handler are registered separately, so both hosts are asked; one
  // could be left behind without the other.
  for (const wchar_t* host : {L"filterhost.exe", L"prophost.exe"}) {
    const ProgramRun resolved = RunBeside(host, L"--resolve .kar");
    EXPECT_EQ(static_cast<DWORD>(kHostNotRegistered), resolved.exit_code) << Utf8(host) << ": " << resolved.output;
  }
}

std::wstring FilterServerKey() {
  // A GUID in text form takes 38 characters and a terminating zero, so 64 is ample.
  wchar_t id[64];
  StringFromGUID2(CLSID_CKarFilter, id, 64);
  return std::wstring(L"CLSID\\") + id + L"\\InprocServer32";
}

// The setup's own view: the 64-bit one for the x64 setup.
constexpr REGSAM kOwnView = k64Bit ? KEY_WOW64_64KEY : 0;

class SetupTest : public ::testing::Test {
 protected:
  static ProgramRun Install(const std::wstring& folder = L"") {
    // The folder goes last and without quotes, even when it has spaces: the setup takes the whole
    // rest of the line after /D= as the path.
    return RunAndWait(Quoted(SetupPath()) + L" /S" + (folder.empty() ? L"" : L" /D=" + folder));
  }
  // As Windows runs the uninstaller: its registered command line, silent.
  static ProgramRun Uninstall() {
    // The registered command already has its quotes, as the first test checks, so the switch is
    // simply added. If the value is missing, the EXPECT records that and the run that follows
    // fails as well.
    const std::wstring command = Value(HKEY_LOCAL_MACHINE, kUninstallKey, L"UninstallString", kOwnView);
    EXPECT_NE(L"<missing>", command);
    return RunAndWait(command + L" /S");
  }
  static std::wstring DefaultFolder() { return ProgramFiles() + L"\\lyrscan"; }
};

// Each case exports the registry, installs, lets the hosts read songs through what was registered,
// uninstalls and exports again. The cases run one after another in the same prefix, so each has to
// leave the place clean for the next.
TEST_F(SetupTest, InstallsWhatTheHostsFindAndUninstallsToTheRegistryItFound) {
  struct Case {
    const char* name;
    std::wstring folder;   // given by /D=, or the default
    std::wstring created;  // the outermost parent of it the setup makes
    bool twice;            // installed again over itself
    bool user_file;        // a file of the user's own in the folder
  } const cases[] = {
      {"default folder, installed twice", L"", L"", true, false},
      {"folder of awkward characters, with a file of the user's", ProgramFiles() + L"\\Karaoke (lyrics) & more; 100%",
       L"", false, true},
      {"new folders named in Cyrillic and Japanese, installed twice",
       ProgramFiles() + L"\\\u041d\u043e\u0432\u0430\u044f\\\u6b4c\u8a5e\\lyrscan",
       ProgramFiles() + L"\\\u041d\u043e\u0432\u0430\u044f", true, false},
  };
  // Another program's entries for .kar files, which stay as they are.
  SetValue(HKEY_CLASSES_ROOT, L".kar", nullptr, L"KaraokePlayer.Song");
  SetValue(HKEY_CLASSES_ROOT, L".kar", L"Content Type", L"audio/midi");
  SetValue(HKEY_CLASSES_ROOT, L".kar\\OpenWithProgids", L"KaraokePlayer.Song", L"");
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::wstring folder = test.folder.empty() ? DefaultFolder() : test.folder;
    // Taken inside the loop and after the .kar entries were planted, so those entries must still
    // be there, unchanged, at the end of the case.
    const RegistryExport before = ExportRegistry();

    // The second round must not leave anything extra behind: a single uninstall below has to undo
    // both.
    for (int round = 0; round < (test.twice ? 2 : 1); ++round) {
      const ProgramRun installed = Install(test.folder);
      ASSERT_TRUE(installed.in_time);
      ASSERT_EQ(0u, installed.exit_code) << "install " << round + 1;
    }
    EXPECT_TRUE(Exists(folder + L"\\lyrscanfilter.dll"));
    EXPECT_FALSE(Exists(folder + L"\\lyrscan.dll")) << "no desktop search host here";
    const std::wstring log = ReadLog(folder + L"\\install.log");
    for (const std::wstring& line :
         {L"into " + folder + L"\r\n", std::wstring(L"No desktop search host: lyrscan.dll skipped"),
          std::wstring(L"Registered for .kar files"), std::wstring(L"Registered for .mid files"),
          std::wstring(L"Registered for .midi files"),
          std::wstring(L"Windows Search is not running here: no re-index requested")})
      EXPECT_TRUE(Contains(log, line)) << Utf8(line) << " in " << Utf8(log);

    const std::pair<const wchar_t*, std::wstring> entries[] = {
        {L"DisplayName", k64Bit ? L"lyrscan (x64)" : L"lyrscan (x86)"},
        {L"DisplayVersion", LYRSCAN_VERSION},
        {L"Publisher", L"The lyrscan developers"},
        {L"InstallLocation", folder},
        {L"UninstallString", Quoted(folder + L"\\uninstall.exe")},
        {L"NoModify", L"1"},
        {L"NoRepair", L"1"},
    };
    for (const auto& [name, value] : entries)
      EXPECT_EQ(value, Value(HKEY_LOCAL_MACHINE, kUninstallKey, name, kOwnView)) << Utf8(name);
    // Both values are used as plain paths, so they have to name files that exist, with nothing
    // added such as an icon index.
    for (const wchar_t* file : {L"DisplayIcon", L"HelpLink"}) {
      const std::wstring named = Value(HKEY_LOCAL_MACHINE, kUninstallKey, file, kOwnView);
      EXPECT_TRUE(Exists(named)) << Utf8(file) << " names " << Utf8(named);
    }
    const std::wstring size = Value(HKEY_LOCAL_MACHINE, kUninstallKey, L"EstimatedSize", kOwnView);
    // A missing value is caught here too: "<missing>" has no leading digits, so it converts to 0.
    EXPECT_GT(std::wcstoul(size.c_str(), nullptr, 10), 100u) << "EstimatedSize in KiB: " << Utf8(size);
    if (k64Bit) {
      EXPECT_EQ(L"<missing>", Value(HKEY_LOCAL_MACHINE, kUninstallKey, L"DisplayName", KEY_WOW64_32KEY));
      EXPECT_NE(L"<missing>", Value(HKEY_CLASSES_ROOT, FilterServerKey(), nullptr, KEY_WOW64_64KEY));
      EXPECT_EQ(L"<missing>", Value(HKEY_CLASSES_ROOT, FilterServerKey(), nullptr, KEY_WOW64_32KEY))
          << "the 64-bit module registers in the 64-bit view only";
    }
    ExpectHostsReadTheDemoSongs();
    ExpectHostsReadALyricEventSong();

    const std::wstring user_file = folder + L"\\my notes.txt";
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the uninstaller runs.
    if (test.user_file) std::ofstream(std::filesystem::path(user_file)) << "mine\n";
    const ProgramRun uninstalled = Uninstall();
    ASSERT_TRUE(uninstalled.in_time);
    EXPECT_EQ(0u, uninstalled.exit_code);
    ExpectNoHandlerRegistered();
    for (const std::wstring& pending : PendingRemovals())
      EXPECT_EQ(std::wstring::npos, Lower(pending).find(Lower(folder))) << "left for the next start: " << Utf8(pending);
    if (test.user_file) {
      EXPECT_TRUE(Exists(user_file)) << "not the setup's to remove";
      EXPECT_FALSE(Exists(folder + L"\\uninstall.exe"));
      DeleteFileW(user_file.c_str());
      // RemoveDirectoryW removes only an empty folder, so the user's file has to go first.
      RemoveDirectoryW(folder.c_str());
    } else {
      EXPECT_FALSE(Exists(folder)) << "the install folder is gone";
    }
    // In the third case the setup makes three levels below Program Files, and the outermost is
    // checked: if it is gone, so are the two inside it.
    if (!test.created.empty()) {
      EXPECT_FALSE(Exists(test.created)) << "and the parents the setup made";
    }
    // The uninstaller's log is in the temporary folder, since the install folder goes away with
    // the log of the installation.
    EXPECT_TRUE(Contains(ReadLog(TempFile(L"lyrscan-uninstall.log")),
                         L"Windows Search is not running here: no re-index requested"));
    // Comparing with an empty list, rather than asking whether it is empty, makes a failure print
    // each key and value left over.
    EXPECT_EQ(std::vector<std::string>{}, Differences(before, ExportRegistry()));
  }
  DeleteTree(HKEY_CLASSES_ROOT, L".kar");
}

TEST_F(SetupTest, RefusesAndLeavesNothingWhenAnotherProgramHandlesEveryExtension) {
  const wchar_t* const extensions[] = {L".kar", L".mid", L".midi"};
  for (const wchar_t* extension : extensions)
    SetValue(HKEY_CLASSES_ROOT, std::wstring(extension) + L"\\PersistentHandler", nullptr, kOtherHandler);
  // Exported after the other program's handlers are planted, so whatever differs at the end comes
  // from the setup.
  const RegistryExport before = ExportRegistry();
  // Neither this folder nor the one inside it exists beforehand, so a setup that gives up has two
  // levels to take back.
  const std::wstring parent = ProgramFiles() + L"\\New Parent";
  const ProgramRun installed = Install(parent + L"\\lyrscan");
  ASSERT_TRUE(installed.in_time);
  EXPECT_NE(0u, installed.exit_code) << "a setup that registered nothing does not report success";
  // One extension is read directly for a clear message; the comparison of the exports below covers
  // the other two.
  EXPECT_EQ(kOtherHandler, Value(HKEY_CLASSES_ROOT, L".kar\\PersistentHandler"));
  EXPECT_FALSE(Exists(parent)) << "nor the folders it made";
  EXPECT_EQ(std::vector<std::string>{}, Differences(before, ExportRegistry()));
  for (const wchar_t* extension : extensions) DeleteTree(HKEY_CLASSES_ROOT, extension);
}

// An extension another program's filter serves stays that program's; the
// setup registers the others, says which, and the uninstaller leaves it.
TEST_F(SetupTest, LeavesAnotherProgramsExtensionAloneAndSaysSo) {
  SetValue(HKEY_CLASSES_ROOT, L".mid\\PersistentHandler", nullptr, kOtherHandler);
  const RegistryExport before = ExportRegistry();
  ASSERT_EQ(0u, Install().exit_code);
  const std::wstring log = ReadLog(DefaultFolder() + L"\\install.log");
  for (const wchar_t* line : {L"Registered for .kar files", L"Registered for .midi files",
                              L"Left .mid files alone: another program's filter or property handler serves them"})
    EXPECT_TRUE(Contains(log, line)) << Utf8(line) << " in " << Utf8(log);
  // The text for .midi does not match by accident: after ".mid" it goes on with "i", where this
  // one has a space.
  EXPECT_FALSE(Contains(log, L"Registered for .mid files")) << Utf8(log);
  EXPECT_EQ(kOtherHandler, Value(HKEY_CLASSES_ROOT, L".mid\\PersistentHandler"));
  for (const wchar_t* extension : {L".kar", L".midi", L".mid"}) {
    const ProgramRun resolved = RunBeside(L"filterhost.exe", std::wstring(L"--resolve ") + extension);
    // The comparison yields true for .kar and .midi and false for .mid, so one line checks that
    // our module serves the first two and not the third.
    EXPECT_EQ(std::wstring(extension) != L".mid", Contains(resolved.output, "lyrscanfilter.dll"))
        << Utf8(extension) << ": " << resolved.output;
  }
  ASSERT_EQ(0u, Uninstall().exit_code);
  EXPECT_EQ(kOtherHandler, Value(HKEY_CLASSES_ROOT, L".mid\\PersistentHandler"));
  EXPECT_FALSE(Exists(DefaultFolder()));
  EXPECT_EQ(std::vector<std::string>{}, Differences(before, ExportRegistry()));
  DeleteTree(HKEY_CLASSES_ROOT, L".mid");
}

// A module that does not unregister stays with its entries, the uninstaller
// and the Apps entry, and the uninstaller fails; once the module is mended,
// uninstalling again removes everything.
TEST_F(SetupTest, KeepsAModuleThatDoesNotUnregisterAndFails) {
  const RegistryExport before = ExportRegistry();
  ASSERT_EQ(0u, Install().exit_code);
  // Overwriting the module in place keeps the file where the registry names it but makes it
  // impossible to load, so its unregistering cannot run.
  const std::wstring module = DefaultFolder() + L"\\lyrscanfilter.dll";
  { std::ofstream(std::filesystem::path(module), std::ios::trunc) << "no longer a module"; }

  // In place (_?=), so that its exit code is its own.
  const ProgramRun failed = RunAndWait(Quoted(DefaultFolder() + L"\\uninstall.exe") + L" /S _?=" + DefaultFolder());
  ASSERT_TRUE(failed.in_time);
  EXPECT_EQ(2u, failed.exit_code) << "a failed uninstall does not report success";
  EXPECT_TRUE(Exists(module)) << "the module the entries name stays";
  EXPECT_TRUE(Exists(DefaultFolder() + L"\\uninstall.exe"));
  // The registered command has to survive the failure, because the second attempt below starts
  // from it.
  EXPECT_EQ(Quoted(DefaultFolder() + L"\\uninstall.exe"),
            Value(HKEY_LOCAL_MACHINE, kUninstallKey, L"UninstallString", kOwnView));
  EXPECT_NE(L"<missing>", Value(HKEY_CLASSES_ROOT, FilterServerKey(), nullptr, kOwnView));
  const std::wstring log = ReadLog(DefaultFolder() + L"\\install.log");
  EXPECT_TRUE(Contains(log, L"lyrscanfilter.dll could not be unregistered")) << Utf8(log);

  // FALSE allows the existing file to be overwritten; with TRUE the copy would fail because the
  // damaged module is still there.
  ASSERT_TRUE(CopyFileW(BesideTest(L"lyrscanfilter.dll").c_str(), module.c_str(), FALSE));
  const ProgramRun uninstalled = Uninstall();
  ASSERT_TRUE(uninstalled.in_time);
  EXPECT_EQ(0u, uninstalled.exit_code);
  EXPECT_FALSE(Exists(DefaultFolder()));
  EXPECT_EQ(std::vector<std::string>{}, Differences(before, ExportRegistry()));
}

// The setups' request to Windows Search, where there is none (Wine): it
// says so by its own exit code, which the setups log, rather than fail.
TEST(ReindexRequest, SaysWhenThereIsNoWindowsSearch) {
  struct Case {
    const wchar_t* arguments;
    // With no arguments the program sees argc 1, below the 2 it needs, and returns 2. With three
    // patterns it gets as far as creating the search manager, which fails under Wine, and returns
    // 1.
    DWORD exit_code;
  } const cases[] = {{L"", 2}, {L"*.kar *.mid *.midi", 1}};
  for (const Case& test : cases) {
    SCOPED_TRACE(Utf8(test.arguments));
    const ProgramRun run = RunAndWait(Quoted(BesideTest(L"lyrscan-reindex.exe")) + L" " + test.arguments);
    ASSERT_TRUE(run.in_time);
    EXPECT_EQ(test.exit_code, run.exit_code);
  }
}

#ifndef _WIN64
// With the stand-in registrar in the desktop search host's place, the setup
// adds lyrscan.dll and its component, and the uninstaller takes both away.
TEST_F(SetupTest, AddsLyrscanDllWhenTheDesktopSearchHostIsThere) {
  const std::wstring registrar = Quoted(BesideTest(L"hostregistrar.dll"));
  ASSERT_EQ(0u, RunAndWait(L"regsvr32.exe /s " + registrar).exit_code);
  const RegistryExport before = ExportRegistry();

  ASSERT_EQ(0u, Install().exit_code);
  EXPECT_TRUE(Exists(DefaultFolder() + L"\\lyrscan.dll"));
  const std::wstring log = ReadLog(DefaultFolder() + L"\\install.log");
  EXPECT_TRUE(Contains(log, L"Registered lyrscan.dll with the desktop search host")) << Utf8(log);
  const ProgramRun components = RunBeside(L"karhost.exe", L"--list-components");
  EXPECT_TRUE(Contains(components.output, "kar")) << components.output;
  const DemoFiles demo;
  // No space is needed before the songs, since their list begins with one.
  const ProgramRun indexed = RunBeside(L"karhost.exe", L"--progid lyrscan.KarIndexer" + demo.arguments);
  EXPECT_EQ(0u, indexed.exit_code) << indexed.output;
  EXPECT_TRUE(Contains(indexed.output, Utf8(demo.expected[0].title))) << indexed.output;

  ASSERT_EQ(0u, Uninstall().exit_code);
  EXPECT_FALSE(Exists(DefaultFolder()));
  // The whole output has to be empty: a component still listed would mean that lyrscan.dll was
  // removed while the host went on knowing it.
  EXPECT_EQ("", RunBeside(L"karhost.exe", L"--list-components").output);
  EXPECT_EQ(std::vector<std::string>{}, Differences(before, ExportRegistry()));
  RunAndWait(L"regsvr32.exe /s /u " + registrar);
}
#else
// The desktop search host is 32-bit; the x64 setup carries no 32-bit module
// and says so.
TEST_F(SetupTest, SkipsLyrscanDllWithANoteWhenTheDesktopSearchHostIsThere) {
  // Planted in the 32-bit view, where a 32-bit host registers. The test does not create the file
  // it names, so the setup has to go by the registry entry.
  SetValue(HKEY_CLASSES_ROOT, std::wstring(kRegistrarClassKey) + L"\\InprocServer32", nullptr,
           L"C:\\Program Files (x86)\\Search\\registrar.dll", KEY_WOW64_32KEY);
  const RegistryExport before = ExportRegistry();
  ASSERT_EQ(0u, Install().exit_code);
  EXPECT_FALSE(Exists(DefaultFolder() + L"\\lyrscan.dll"));
  const std::wstring log = ReadLog(DefaultFolder() + L"\\install.log");
  EXPECT_TRUE(Contains(log, L"The desktop search host is 32-bit: lyrscan.dll skipped")) << Utf8(log);
  ASSERT_EQ(0u, Uninstall().exit_code);
  EXPECT_FALSE(Exists(DefaultFolder()));
  EXPECT_EQ(std::vector<std::string>{}, Differences(before, ExportRegistry()));
  // The view has to be the one used for planting, or the key would stay behind for later tests.
  DeleteTree(HKEY_CLASSES_ROOT, kRegistrarClassKey, KEY_WOW64_32KEY);
}
#endif

}  // namespace
}  // namespace lyrscan::testing
