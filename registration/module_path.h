// The module's own file path, as the registration writes it.
#pragma once

#include <windows.h>

#include <string>

#include "platform/failure.h"

namespace lyrscan {

// The largest path the server's entries hold: a module whose path has this
// many characters or more cannot be registered.
inline constexpr DWORD kModulePathCapacity = 260;
inline constexpr HRESULT kPathTooLong = static_cast<HRESULT>(0x8007007Au);  // ERROR_INSUFFICIENT_BUFFER

// The module's path in UTF-16, so that a folder of any name is written as
// it is; fails with the last error, or kPathTooLong when the path does not
// fit in kModulePathCapacity characters.
HRESULT ModulePath(std::wstring& path);

}  // namespace lyrscan
