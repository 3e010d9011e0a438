// A class identifier in its registry text form (see com/guid_text.h) where
// making the text may fail.
#pragma once

#include <windows.h>

#include <string>

namespace lyrscan {

// As StringFromCLSID writes it; fails with its result.
HRESULT ClsidText(const CLSID& clsid, std::wstring& text);

}  // namespace lyrscan
