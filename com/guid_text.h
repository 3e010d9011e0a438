// An identifier in its registry text form: braced, upper-case, 38 characters.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <string>

namespace lyrscan {

inline std::wstring GuidString(REFGUID guid) {
  wchar_t text[64];
  const int length = StringFromGUID2(guid, text, 64);
  return std::wstring(text, length > 0 ? static_cast<std::size_t>(length - 1) : 0);
}

}  // namespace lyrscan
