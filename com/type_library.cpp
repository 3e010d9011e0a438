/*
 * Turns a module handle into its file path, leaving `path` untouched on failure.
 */
#include "com/type_library.h"

#include "platform/failure.h"

namespace lyrscan {

HRESULT ModulePath(HMODULE module, std::wstring& path) {
  wchar_t buffer[kModulePathCapacity];
  const DWORD length = GetModuleFileNameW(module, buffer, kModulePathCapacity);
  if (length == 0) return LastErrorResult();
  // A path cut short to fit reports the full capacity as its length.
  if (length >= kModulePathCapacity) return kPathTooLong;
  path.assign(buffer, length);
  return S_OK;
}

}  // namespace lyrscan
