// The full path of a module's own file, in UTF-16 and however long.
#pragma once

#include <windows.h>

#include <string>

namespace lyrscan {

// The path of `module` (null: the program's own file), grown until it fits;
// throws Failure with the last error when the system gives none.
std::wstring ModuleFilePath(HMODULE module);

// lyrscan.dll keeps the classic limit: a module whose path has this many
// characters or more cannot be described or registered, and fails with
// kPathTooLong.
inline constexpr std::size_t kClassicPathCapacity = MAX_PATH;
inline constexpr HRESULT kPathTooLong = static_cast<HRESULT>(0x8007007Au);  // ERROR_INSUFFICIENT_BUFFER

}  // namespace lyrscan
