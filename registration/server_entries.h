// The server's own registry entries under HKEY_CLASSES_ROOT and its type
// library registration.
#pragma once

#include <windows.h>

namespace lyrscan {

// Writes the class, ProgID and in-process server entries and registers the
// type library. On a failure every key it may have changed is put back as it
// was before the call.
HRESULT RegisterServerEntries() noexcept;

// Removes the entries (HKEY_CLASSES_ROOT\CLSID itself stays) and unregisters
// the type library. Missing keys are passed over.
HRESULT UnregisterServerEntries() noexcept;

}  // namespace lyrscan
