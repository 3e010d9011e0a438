// The component's registration with the search host, through the host's
// component registrar.
#pragma once

#include <windows.h>

namespace lyrscan {

// Registers the component under the registry text of `class_id` with its
// title, description and icon, then each extension in turn. A refused
// extension removes the component again. Returns the failure, else the last
// extension's result (the component's result when there is no extension).
HRESULT RegisterWithSearchHost(const CLSID& class_id, const wchar_t* title, const wchar_t* description,
                               const wchar_t* icon, LONG extension_count, const wchar_t* const* extensions) noexcept;

// Removes the component; returns the host's result.
HRESULT UnregisterFromSearchHost(const CLSID& class_id) noexcept;

}  // namespace lyrscan
