// What the tests of both Windows modules share under Wine: the files beside
// the test program, folders of a test's own, small songs, the corpus as
// Wine shows it, and other programs run to their end.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tools/midi_builder.h"

namespace lyrscan::testing {

// The full path of `name` in the folder of the test program.
std::wstring BesideTest(const std::wstring& name);

// The exports of a module, each null where the module or the export is
// missing.
struct ModuleExports {
  HMODULE module = nullptr;
  std::wstring path;
  HRESULT(STDAPICALLTYPE* GetClassObject)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT(STDAPICALLTYPE* CanUnloadNow)() = nullptr;
  HRESULT(STDAPICALLTYPE* RegisterServer)() = nullptr;
  HRESULT(STDAPICALLTYPE* UnregisterServer)() = nullptr;
};
// Loads the module `name` from beside the test program, for good.
ModuleExports LoadBesideTest(const std::wstring& name);

// A folder of its own under the temporary folder, removed with its files.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::wstring& Path() const { return path_; }
  // Writes `bytes` to `name` in the folder; returns the full path.
  std::wstring Write(const std::wstring& name, const songs::Bytes& bytes) const;
  std::wstring Write(const std::wstring& name, const std::string& text) const;

 private:
  std::wstring path_;
};

// A Standard MIDI File with notes and no karaoke tags.
songs::Bytes PlainMidi();

// Whether LYRSCAN_CORPUS names the corpus of real songs.
bool HasCorpus();
// The files of the corpus's folder `kind` ("kar", "mid") as Wine shows them,
// in name order; none without a corpus.
std::vector<std::wstring> CorpusFiles(const wchar_t* kind);

struct ProgramRun {
  DWORD exit_code = 0xFFFFFFFFu;
  std::string output;
};
// Runs a program of the prefix to its end, with its standard output read.
ProgramRun RunProgram(const std::wstring& command_line);

// `text` cut at each line feed; a last line without one is left out.
std::vector<std::string> Lines(const std::string& text);

}  // namespace lyrscan::testing
