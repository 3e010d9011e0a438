/*
 * Reads the module's path into a fixed buffer and hands it out only when whole.
 */
#include "registration/module_path.h"

#include "host/module.h"
#include "platform/failure.h"

namespace lyrscan {

HRESULT ModulePath(std::wstring& path) {
  wchar_t buffer[kModulePathCapacity];
  const DWORD length = GetModuleFileNameW(ModuleInstance(), buffer, kModulePathCapacity);
  if (length == 0) return LastErrorResult();
  // A truncated path returns the full capacity.
  if (length >= kModulePathCapacity) return kPathTooLong;
  path.assign(buffer, length);
  return S_OK;
}

}  // namespace lyrscan
