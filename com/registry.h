// Wide registry operations for a module's self-registration, each giving a
// system error number, and the module's own path to register.
#pragma once

#include <windows.h>

#include <string>

#include "com/unique_resource.h"

namespace lyrscan {

// A missing key or path counts as gone.
constexpr bool IsMissingKey(LONG error) noexcept {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Opens parent\path if present, else creates it (and the keys above it), for
// reading and writing; non-volatile, no class text.
LONG CreateRegistryKey(HKEY parent, const std::wstring& path, UniqueHkey& key) noexcept;
LONG OpenRegistryKey(HKEY parent, const std::wstring& path, REGSAM access, UniqueHkey& key) noexcept;

// A REG_SZ value, its terminating zero counted; null name for the default.
LONG WriteRegistryString(HKEY key, const wchar_t* name, const std::wstring& data) noexcept;
// The REG_SZ value of parent\path; ERROR_FILE_NOT_FOUND when the key or the
// value is missing, ERROR_UNSUPPORTED_TYPE when it is not a string.
LONG ReadRegistryString(HKEY parent, const std::wstring& path, const wchar_t* name, std::wstring& data);

// Deletes parent\path with everything beneath it; a missing key counts as
// deleted.
LONG DeleteRegistryTree(HKEY parent, const std::wstring& path) noexcept;
// Deletes parent\path only when it holds no value and no subkey; a missing
// or non-empty key is left and counts as success.
LONG DeleteRegistryKeyIfEmpty(HKEY parent, const std::wstring& path) noexcept;

// The full path of this module (ModuleInstance()), however long; throws
// Failure with the last error.
std::wstring ModuleFilePath();

}  // namespace lyrscan
