#include "registration/registry_key.h"

#include <cstring>

namespace lyrscan {

LONG CreateKey(HKEY parent, const char* name, UniqueHkey& key) noexcept {
  return RegCreateKeyExA(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, kKeyAccess, nullptr, key.put(), nullptr);
}

LONG OpenKey(HKEY parent, const char* name, UniqueHkey& key) noexcept {
  return RegOpenKeyExA(parent, name, 0, kKeyAccess, key.put());
}

LONG SetStringValue(HKEY key, const char* name, const char* data) noexcept {
  const DWORD size = static_cast<DWORD>(std::strlen(data) + 1);
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), size);
}

LONG DeleteKeyTree(HKEY parent, const char* name) noexcept {
  UniqueHkey key;
  LONG error = OpenKey(parent, name, key);
  if (IsAbsence(error)) return ERROR_SUCCESS;
  if (error != ERROR_SUCCESS) return error;
  // Always the first subkey: each one is gone before the next is asked for.
  // A key name has at most 255 characters.
  for (;;) {
    char child[256];
    DWORD length = sizeof child;
    error = RegEnumKeyExA(key.get(), 0, child, &length, nullptr, nullptr, nullptr, nullptr);
    if (error == ERROR_NO_MORE_ITEMS) break;
    if (error != ERROR_SUCCESS) return error;
    error = DeleteKeyTree(key.get(), child);
    if (error != ERROR_SUCCESS) return error;
  }
  key.reset();
  error = RegDeleteKeyA(parent, name);
  return IsAbsence(error) ? ERROR_SUCCESS : error;
}

}  // namespace lyrscan
