#include "com/type_library.h"

#include "platform/failure.h"

namespace lyrscan {

HRESULT NarrowModulePath(HMODULE module, std::string& path) {
  char buffer[kModulePathCapacity];
  const DWORD length = GetModuleFileNameA(module, buffer, kModulePathCapacity);
  if (length == 0) return LastErrorResult();
  if (length >= kModulePathCapacity) return kPathTooLong;
  path.assign(buffer, length);
  return S_OK;
}

HRESULT LoadTypeLibFile(const std::string& path, ComPtr<ITypeLib>& library, std::wstring& loaded_path) {
  loaded_path.clear();
  if (!path.empty()) {
    // GetModuleFileNameA speaks the process's ANSI code page.
    const int length = MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    if (length <= 0) return LastErrorResult();
    loaded_path.resize(static_cast<std::size_t>(length));
    MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), loaded_path.data(), length);
  }
  return LoadTypeLib(loaded_path.c_str(), library.put());
}

}  // namespace lyrscan
