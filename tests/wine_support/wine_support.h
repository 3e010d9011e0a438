// What the tests of both Windows modules and of the setups share under Wine:
// the files beside the test program, folders of a test's own, small songs,
// the corpus as Wine shows it, other programs run to their end, and the
// registry as a test reads, changes and puts it back.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "testhost/inproc_server.h"
#include "tools/midi_builder.h"

namespace lyrscan::testing {

// The full path of `name` in the folder of the test program (the folder
// with its trailing separator for an empty name).
std::wstring BesideTest(const std::wstring& name);
// `text` in double quotes, one argument of a command line.
std::wstring Quoted(const std::wstring& text);

// The one module loader, the stand-in hosts' own.
using testhost::InprocServer;
using testhost::Unload;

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

// The bytes of a whole file; empty when it cannot be read.
std::string ReadWholeFile(const std::wstring& path);

// A Standard MIDI File with notes and no karaoke tags.
songs::Bytes PlainMidi();

// Whether LYRSCAN_CORPUS names the corpus of real songs.
bool HasCorpus();
// The files of the corpus's folder `kind` ("kar", "mid") as Wine shows them,
// in name order; none without a corpus.
std::vector<std::wstring> CorpusFiles(const wchar_t* kind);

struct ProgramRun {
  DWORD exit_code = 0xFFFFFFFFu;
  std::string output;    // its standard output, when read
  bool in_time = false;  // it ended within the time limit
};
struct RunOptions {
  bool read_output = true;
  // Also wait for every program it starts (Wine's own programs, which it
  // starts on demand and which outlive their callers, excepted): an
  // uninstaller hands its work to a copy of itself and returns at once.
  bool wait_for_children = false;
  DWORD limit_ms = 120'000;
};
// Runs a command line of the prefix to its end. One that is still running at
// the time limit is stopped with everything it started, and fails the test.
ProgramRun RunProgram(const std::wstring& command_line, const RunOptions& options = {});

// `text` cut at each line feed; a last line without one is left out.
std::vector<std::string> Lines(const std::string& text);

// ---- The registry ----------------------------------------------------------
// `view` picks a registry view (KEY_WOW64_32KEY, KEY_WOW64_64KEY), 0 the
// test's own.

// A key's whole subtree, as taken and put back.
struct RegistryTree {
  bool exists = false;
  struct Value {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
  };
  std::vector<Value> values;
  std::vector<std::pair<std::wstring, RegistryTree>> subkeys;
};
RegistryTree CaptureKey(HKEY root, const std::wstring& path);

// Takes keys as they are and puts them back on destruction: what is there
// then is deleted and the taken trees are written again.
class RegistryGuard {
 public:
  explicit RegistryGuard(const std::vector<std::pair<HKEY, std::wstring>>& keys);
  ~RegistryGuard();
  RegistryGuard(const RegistryGuard&) = delete;
  RegistryGuard& operator=(const RegistryGuard&) = delete;

 private:
  struct Kept {
    HKEY root;
    std::wstring path;
    RegistryTree tree;
  };
  std::vector<Kept> kept_;
};

// A key nobody may read is there too.
bool KeyExists(HKEY root, const std::wstring& path, REGSAM view = 0);
// A string value (null name: the default); "<missing>" when the key or the
// value is not there or is not a string.
std::wstring RegistryText(HKEY root, const std::wstring& path, const wchar_t* name = nullptr, REGSAM view = 0);
// The names of a key's subkeys and values, sorted.
std::vector<std::wstring> SubkeyNames(HKEY root, const std::wstring& path);
std::vector<std::wstring> ValueNames(HKEY root, const std::wstring& path);
// Writes a REG_SZ or REG_DWORD value, making the key if need be; a failure
// fails the test.
void SetValue(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text, REGSAM view = 0);
void SetNumber(HKEY root, const std::wstring& path, const wchar_t* name, DWORD number);

// A key that nobody may open for reading or writing: made (if need be) and
// locked for the test, its own access rights put back at the end.
class LockedKey {
 public:
  LockedKey(HKEY root, const std::wstring& path);
  ~LockedKey();
  LockedKey(const LockedKey&) = delete;
  LockedKey& operator=(const LockedKey&) = delete;

 private:
  HKEY root_;
  std::wstring path_;
  std::vector<BYTE> saved_ = std::vector<BYTE>(4096);
};

}  // namespace lyrscan::testing
