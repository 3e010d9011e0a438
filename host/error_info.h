// The error information a failed request leaves on the calling thread.
#pragma once

#include <windows.h>

namespace lyrscan {

// Sets the thread's error information to `description`, with the indexer's
// interface as its interface and its ProgID as source, and returns `result`.
// When the platform cannot build the object nothing is set.
HRESULT SetErrorInformation(const wchar_t* description, HRESULT result) noexcept;

}  // namespace lyrscan
