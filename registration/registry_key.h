// The few registry operations the registration needs, each reporting a
// system error number. All of them speak UTF-16, so names and paths the ANSI
// code page cannot spell are kept whole.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "com/unique_resource.h"

namespace lyrscan {

// Read and write access: the rights every key of the server is opened with.
inline constexpr REGSAM kKeyAccess = KEY_READ | KEY_WRITE;  // 0x2001F

// A missing key or path counts as gone.
constexpr bool IsAbsence(LONG error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Opens parent\name if present, else creates it; non-volatile, no class text.
LONG CreateKey(HKEY parent, const wchar_t* name, UniqueHkey& key) noexcept;
LONG OpenKey(HKEY parent, const wchar_t* name, UniqueHkey& key) noexcept;
// A REG_SZ value, its terminating zero counted; null name for the default value.
LONG SetStringValue(HKEY key, const wchar_t* name, const wchar_t* data) noexcept;
// Deletes parent\name with everything beneath it, depth first. A key that is
// not there counts as deleted; one that cannot be deleted ends the delete
// with its error.
LONG DeleteKeyTree(HKEY parent, const wchar_t* name) noexcept;

// Some keys of `root` with everything beneath them, as they were when taken.
// An operation that changes them and then fails, by its result or by an
// exception, has them put back as it leaves: what is there then is deleted
// and the trees are written again as they were; a key that was missing is
// missing again. Keys that could not be read are left alone. Best effort:
// the operation's own failure is what counts.
class KeyTreeRollback {
 public:
  KeyTreeRollback(HKEY root, const std::vector<std::wstring>& paths);
  ~KeyTreeRollback();
  KeyTreeRollback(const KeyTreeRollback&) = delete;
  KeyTreeRollback& operator=(const KeyTreeRollback&) = delete;

  // The operation succeeded: what it wrote stays.
  void Commit() noexcept { committed_ = true; }

 private:
  struct Tree {
    enum State { kMissing, kUnreadable, kPresent } state = kMissing;
    std::wstring name;
    struct Value {
      std::wstring name;
      DWORD type;
      std::vector<BYTE> data;
    };
    std::vector<Value> values;
    std::vector<Tree> subkeys;
  };
  static Tree Read(HKEY parent, const std::wstring& name);
  static void Write(HKEY parent, const Tree& tree) noexcept;

  HKEY root_;
  std::vector<Tree> trees_;
  bool committed_ = false;
};

}  // namespace lyrscan
