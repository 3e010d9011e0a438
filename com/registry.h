// The registry operations of both modules' self-registration, the stand-in
// hosts and the tests, each giving a system error number. All of them speak
// UTF-16, so names and paths the ANSI code page cannot spell are kept whole.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "com/unique_resource.h"

namespace lyrscan {

// Read and write access: the rights every key of a server is opened with.
inline constexpr REGSAM kKeyAccess = KEY_READ | KEY_WRITE;  // 0x2001F

// A missing key or path counts as gone.
constexpr bool IsMissingKey(LONG error) noexcept {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Opens parent\path if present, else creates it (and the keys above it), for
// reading and writing; non-volatile, no class text.
LONG CreateRegistryKey(HKEY parent, const std::wstring& path, UniqueHkey& key) noexcept;
LONG OpenRegistryKey(HKEY parent, const std::wstring& path, REGSAM access, UniqueHkey& key) noexcept;
// Whether parent\path can be opened for reading; `view` picks a registry
// view (KEY_WOW64_32KEY, KEY_WOW64_64KEY) or 0 for the caller's own.
bool RegistryKeyExists(HKEY parent, const std::wstring& path, REGSAM view = 0) noexcept;

// A REG_SZ value, its terminating zero counted; null name for the default.
LONG WriteRegistryString(HKEY key, const wchar_t* name, const std::wstring& data) noexcept;
// The REG_SZ value of parent\path; ERROR_FILE_NOT_FOUND when the key or the
// value is missing, ERROR_UNSUPPORTED_TYPE when it is not a string.
LONG ReadRegistryString(HKEY parent, const std::wstring& path, const wchar_t* name, std::wstring& data,
                        REGSAM view = 0);
// The names of the subkeys of parent\path, in the registry's order; none
// when it cannot be opened.
std::vector<std::wstring> RegistrySubkeyNames(HKEY parent, const std::wstring& path, REGSAM view = 0);

// Deletes parent\path with everything beneath it, depth first; a missing key
// counts as deleted, and the first subkey that cannot be deleted ends the
// delete with its error.
LONG DeleteRegistryTree(HKEY parent, const std::wstring& path) noexcept;
// Deletes parent\path only when it holds no value and no subkey; a missing
// or non-empty key is left and counts as success.
LONG DeleteRegistryKeyIfEmpty(HKEY parent, const std::wstring& path) noexcept;
// Deletes one value of `key` (null name: the default); a missing one counts
// as deleted.
LONG DeleteRegistryValue(HKEY key, const wchar_t* name) noexcept;

// Some keys of `root` with everything beneath them, as they were when taken.
// An operation that changes them and then fails, by its result or by an
// exception, has them put back as it leaves: what is there then is deleted
// and the trees are written again as they were; a key that was missing is
// missing again, and so are the keys above it that were missing and are
// empty now. Keys that could not be read are left alone. Best effort: the
// operation's own failure is what counts.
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
    std::vector<std::wstring> missing_above;  // deepest first
  };
  static Tree Read(HKEY parent, const std::wstring& name);
  static void Write(HKEY parent, const Tree& tree) noexcept;

  HKEY root_;
  std::vector<Tree> trees_;
  bool committed_ = false;
};

}  // namespace lyrscan
