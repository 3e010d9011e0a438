// The few narrow registry operations the registration needs, each reporting
// a system error number.
#pragma once

#include <windows.h>

#include "com/unique_resource.h"

namespace lyrscan {

// Read and write access: the rights every key of the server is opened with.
inline constexpr REGSAM kKeyAccess = KEY_READ | KEY_WRITE;  // 0x2001F

// A missing key or path counts as gone.
constexpr bool IsAbsence(LONG error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Opens parent\name if present, else creates it; non-volatile, no class text.
LONG CreateKey(HKEY parent, const char* name, UniqueHkey& key) noexcept;
LONG OpenKey(HKEY parent, const char* name, UniqueHkey& key) noexcept;
// A REG_SZ value, its terminating zero counted; null name for the default value.
LONG SetStringValue(HKEY key, const char* name, const char* data) noexcept;
// Deletes parent\name with everything beneath it, depth first. A key that is
// not there counts as deleted.
LONG DeleteKeyTree(HKEY parent, const char* name) noexcept;

}  // namespace lyrscan
