// karhost, the stand-in host program, end to end: one JSON line per file.
#include <filesystem>

#include "server.h"

namespace lyrscan::testing {
namespace {

// Runs karhost.exe from beside the test with `arguments`.
ProgramRun RunKarhost(const std::wstring& arguments) {
  // The program's path is quoted here, but `arguments` goes in as it stands, so callers quote any
  // path that may hold a space.
  return RunProgram(Quoted(BesideTest(L"karhost.exe")) + L" " + arguments);
}

using KarhostTest = ServerTest;

// Both files go into one run: the song must still get its full line although its neighbour fails,
// and the lines come in the order of the arguments. One failed file is enough to make the exit
// code 1.
TEST_F(KarhostTest, PrintsThePropertiesOfASongAndTheFailureOfAnotherFile) {
  const std::wstring song = folder_.Write(L"song.kar", KaraokeSong("Morning Song", "A. Writer"));
  const std::wstring text = folder_.Write(L"text.kar", std::string("plain text"));
  const ProgramRun run = RunKarhost(L"--dll \"" + Server::Get().Path() + L"\" \"" + song + L"\" \"" + text + L"\"");
  EXPECT_EQ(1u, run.exit_code) << "one of the files failed";
  const std::vector<std::string> lines = Lines(run.output);
  ASSERT_EQ(2u, lines.size()) << run.output;

  EXPECT_NE(std::string::npos, lines[0].find("\"result\":\"0x00000000\"")) << lines[0];
  // These parts must occur in this order. Those for the uri, the date and the content stop short
  // of the value, so only name and type are checked for them.
  const char* expected[] = {
      "{\"name\":\"uri\",\"type\":\"VT_BSTR\",\"value\":",
      "{\"name\":\"last_modified_time\",\"type\":\"VT_DATE\",\"value\":",
      "{\"name\":\"title\",\"type\":\"VT_BSTR\",\"value\":\"Morning Song\"}",
      "{\"name\":\"author\",\"type\":\"VT_BSTR\",\"value\":\"A. Writer\"}",
      "{\"name\":\"format\",\"type\":\"VT_BSTR\",\"value\":\"text/plain\"}",
      "{\"name\":\"content\",\"type\":\"VT_BSTR\",\"value\":",
      "\"sends\":[1]",
  };
  size_t position = 0;
  for (const char* part : expected) {
    // The search starts where the last match was found, so a part that is present but earlier in
    // the line counts as missing. A miss leaves `position` alone, and the remaining parts are
    // still checked.
    const size_t found = lines[0].find(part, position);
    EXPECT_NE(std::string::npos, found) << part << " in order in " << lines[0];
    if (found != std::string::npos) position = found;
  }
  // The date also in ISO 8601, UTC.
  EXPECT_NE(std::string::npos, lines[0].find("\"utc\":\"20")) << lines[0];
  EXPECT_NE(std::string::npos, lines[0].find("Z\"}")) << lines[0];

  // 0x80004004 is E_ABORT. The description and the interface that reported it stand in the same
  // line.
  EXPECT_NE(std::string::npos, lines[1].find("\"result\":\"0x80004004\"")) << lines[1];
  EXPECT_NE(std::string::npos, lines[1].find("\"description\":\"This file contains no lyrics\"")) << lines[1];
  // The identifier's text is plain ASCII, so copying it character by character into a narrow
  // string loses nothing.
  const std::wstring iid = GuidString(IID_IKarIndexer);
  EXPECT_NE(std::string::npos, lines[1].find("\"interface\":\"" + std::string(iid.begin(), iid.end()) + "\""))
      << lines[1];
}

// 0x80070002 is the HRESULT form of the Win32 error 2, file not found.
TEST_F(KarhostTest, MissingFilePrintsItsCode) {
  const ProgramRun run = RunKarhost(L"--dll \"" + Server::Get().Path() + L"\" \"" + folder_.Path() + L"\\none.kar\"");
  EXPECT_EQ(1u, run.exit_code);
  EXPECT_NE(std::string::npos, run.output.find("\"result\":\"0x80070002\"")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("\"description\":\"Cannot open file\"")) << run.output;
}

TEST_F(KarhostTest, CreatesTheIndexerByItsClassOnceRegistered) {
  {
    // The key is written by hand instead of by the DLL's own registration. karhost gets no --dll
    // below, so it has to find the server through this entry.
    const std::wstring key = IndexerClassKey() + L"\\InprocServer32";
    UniqueHkey server;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             server.put(), nullptr));
    const std::wstring& dll = Server::Get().Path();
    // The size is in bytes and counts the terminating zero, as REG_SZ wants.
    RegSetValueExW(server.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                   static_cast<DWORD>((dll.size() + 1) * sizeof(wchar_t)));
    const wchar_t both[] = L"both";
    RegSetValueExW(server.get(), L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(both), sizeof both);
  }

  const std::wstring song = folder_.Write(L"song.kar", KaraokeSong("Morning Song", "A. Writer"));
  const ProgramRun run = RunKarhost(L"\"" + song + L"\"");
  // Taken away as soon as karhost has ended, so that no later test finds the class registered.
  RemoveClassKey();
  EXPECT_EQ(0u, run.exit_code) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("\"value\":\"Morning Song\"")) << run.output;
}

TEST_F(KarhostTest, IndexesARealKaraokeFileOfTheCorpus) {
  if (!HasCorpus()) GTEST_SKIP() << "LYRSCAN_CORPUS is not set";
  std::wstring song;
  for (const std::wstring& file : CorpusFiles(L"kar")) {
    // The comparison is case-sensitive: a name ending in .KAR is passed over. The first match is
    // enough.
    if (std::filesystem::path(file).extension() == L".kar") {
      song = file;
      break;
    }
  }
  if (song.empty()) GTEST_SKIP() << "no .kar file in the corpus";
  const ProgramRun run = RunKarhost(L"--dll \"" + Server::Get().Path() + L"\" \"" + song + L"\"");
  EXPECT_EQ(0u, run.exit_code) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("\"result\":\"0x00000000\"")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("\"name\":\"content\"")) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("\"sends\":[1]")) << run.output;
}

}  // namespace
}  // namespace lyrscan::testing
