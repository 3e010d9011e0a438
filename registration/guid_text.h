// Identifiers in their registry text form: 38 characters, braced, upper-case
// hexadecimal digits.
#pragma once

#include <windows.h>

#include <string>

namespace lyrscan {

// As StringFromGUID2 writes it (into a buffer of 64 characters).
std::wstring WideGuidText(const GUID& guid);

// As StringFromCLSID writes it; fails with its result.
HRESULT ClsidText(const CLSID& clsid, std::wstring& text);

}  // namespace lyrscan
