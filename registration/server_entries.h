// The server's own registry entries under HKEY_CLASSES_ROOT and its type
// library registration.
#pragma once

#include <windows.h>

namespace lyrscan {

// Writes the class, ProgID and in-process server entries for `module`, the
// server's own file, and registers its type library. On a failure every key
// it may have changed is put back as it was before the call.
HRESULT RegisterServerEntries(HMODULE module) noexcept;

// Removes the entries (HKEY_CLASSES_ROOT\CLSID itself stays) and unregisters
// the type library of `module`. Missing keys are passed over.
HRESULT UnregisterServerEntries(HMODULE module) noexcept;

}  // namespace lyrscan
