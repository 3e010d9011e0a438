// Text helpers the stand-in hosts and the tests share.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <string>

#include "com/guid_text.h"

namespace lyrscan::testhost {

// The whole text of a BSTR, embedded zeros included; empty for null.
inline std::wstring BstrText(BSTR text) { return text ? std::wstring(text, SysStringLen(text)) : std::wstring(); }

// The class's key under HKEY_CLASSES_ROOT: CLSID\{...}.
inline std::wstring ClassKeyPath(const CLSID& class_id) { return L"CLSID\\" + GuidString(class_id); }

}  // namespace lyrscan::testhost
