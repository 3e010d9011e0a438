// Text helpers the stand-in hosts and the tests share.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <string>

namespace lyrscan::testhost {

// The whole text of a BSTR, embedded zeros included; empty for null.
inline std::wstring BstrText(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

// An identifier in registry text form: braced, upper case, 38 characters.
inline std::wstring GuidText(const GUID& guid) {
  wchar_t text[64];
  return StringFromGUID2(guid, text, 64) > 0 ? std::wstring(text) : std::wstring();
}

// The class's key under HKEY_CLASSES_ROOT: CLSID\{...}.
inline std::wstring ClassKeyPath(const CLSID& class_id) { return L"CLSID\\" + GuidText(class_id); }

}  // namespace lyrscan::testhost
