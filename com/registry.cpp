#include "com/registry.h"

#include "com/module_lifetime.h"
#include "platform/failure.h"

namespace lyrscan {

namespace {
constexpr REGSAM kReadWrite = KEY_READ | KEY_WRITE;
}  // namespace

LONG CreateRegistryKey(HKEY parent, const std::wstring& path, UniqueHkey& key) noexcept {
  return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kReadWrite, nullptr, key.put(),
                         nullptr);
}

LONG OpenRegistryKey(HKEY parent, const std::wstring& path, REGSAM access, UniqueHkey& key) noexcept {
  return RegOpenKeyExW(parent, path.c_str(), 0, access, key.put());
}

LONG WriteRegistryString(HKEY key, const wchar_t* name, const std::wstring& data) noexcept {
  const auto size = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), size);
}

LONG ReadRegistryString(HKEY parent, const std::wstring& path, const wchar_t* name, std::wstring& data) {
  UniqueHkey key;
  LONG error = OpenRegistryKey(parent, path, KEY_QUERY_VALUE, key);
  if (error != ERROR_SUCCESS) return error;
  for (;;) {
    DWORD type = 0;
    DWORD size = 0;
    error = RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size);
    if (error != ERROR_SUCCESS) return error;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    DWORD filled = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    error = RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &filled);
    if (error == ERROR_MORE_DATA) continue;  // it grew in between
    if (error != ERROR_SUCCESS) return error;
    // Stored with or without its terminating zero: stop at the first.
    text.resize(filled / sizeof(wchar_t));
    data.assign(text.c_str());
    return ERROR_SUCCESS;
  }
}

LONG DeleteRegistryTree(HKEY parent, const std::wstring& path) noexcept {
  const LONG error = RegDeleteTreeW(parent, path.c_str());
  return IsMissingKey(error) ? ERROR_SUCCESS : error;
}

LONG DeleteRegistryKeyIfEmpty(HKEY parent, const std::wstring& path) noexcept {
  UniqueHkey key;
  LONG error = OpenRegistryKey(parent, path, KEY_READ, key);
  if (IsMissingKey(error)) return ERROR_SUCCESS;
  if (error != ERROR_SUCCESS) return error;
  DWORD subkeys = 0;
  DWORD values = 0;
  error = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                           nullptr, nullptr);
  if (error != ERROR_SUCCESS) return error;
  key.reset();
  if (subkeys != 0 || values != 0) return ERROR_SUCCESS;
  error = RegDeleteKeyW(parent, path.c_str());
  return IsMissingKey(error) ? ERROR_SUCCESS : error;
}

std::wstring ModuleFilePath() {
  // Long paths are allowed: grow until the path fits.
  for (DWORD capacity = MAX_PATH; capacity <= 32768; capacity *= 2) {
    std::wstring path(capacity, L'\0');
    const DWORD length = GetModuleFileNameW(ModuleInstance(), path.data(), capacity);
    if (length == 0) throw Failure(LastErrorResult());
    if (length < capacity) {
      path.resize(length);
      return path;
    }
  }
  throw Failure(HResultFromWin32(ERROR_FILENAME_EXCED_RANGE));
}

}  // namespace lyrscan
