#include "com/module_path.h"

#include "platform/failure.h"

namespace lyrscan {

std::wstring ModuleFilePath(HMODULE module) {
  // The system's own limit on a path is 32767 characters; a path that still
  // fills the buffer beyond that is refused rather than cut.
  for (DWORD capacity = MAX_PATH; capacity <= 65536; capacity *= 2) {
    std::wstring path(capacity, L'\0');
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetModuleFileNameW(module, path.data(), capacity);
    if (length == 0) throw Failure(LastErrorResult());
    if (length < capacity) {
      path.resize(length);
      return path;
    }
  }
  throw Failure(HResultFromWin32(ERROR_FILENAME_EXCED_RANGE));
}

}  // namespace lyrscan
