// Owner of an open registry key and the few narrow registry operations the
// registration needs, each reporting a system error number.
#pragma once

#include <windows.h>

namespace lyrscan {

// Read and write access: the rights every key of the server is opened with.
inline constexpr REGSAM kKeyAccess = KEY_READ | KEY_WRITE;  // 0x2001F

class UniqueHkey {
 public:
  UniqueHkey() noexcept = default;
  explicit UniqueHkey(HKEY key) noexcept : key_(key) {}
  UniqueHkey(UniqueHkey&& other) noexcept : key_(other.release()) {}
  UniqueHkey& operator=(UniqueHkey&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueHkey(const UniqueHkey&) = delete;
  UniqueHkey& operator=(const UniqueHkey&) = delete;
  ~UniqueHkey() { reset(); }

  HKEY get() const noexcept { return key_; }
  explicit operator bool() const noexcept { return key_ != nullptr; }
  HKEY release() noexcept {
    HKEY key = key_;
    key_ = nullptr;
    return key;
  }
  void reset(HKEY key = nullptr) noexcept {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = key;
  }
  // For the out parameter of RegOpenKeyExA and RegCreateKeyExA.
  HKEY* put() noexcept {
    reset();
    return &key_;
  }

 private:
  HKEY key_ = nullptr;
};

// A missing key or path counts as gone.
constexpr bool IsAbsence(LONG error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Opens parent\name if present, else creates it; non-volatile, no class text.
LONG CreateKey(HKEY parent, const char* name, UniqueHkey& key) noexcept;
LONG OpenKey(HKEY parent, const char* name, UniqueHkey& key) noexcept;
// A REG_SZ value, its terminating zero counted; null name for the default value.
LONG SetStringValue(HKEY key, const char* name, const char* data) noexcept;
// Deletes parent\name with everything beneath it, depth first. A key that is
// not there counts as deleted.
LONG DeleteKeyTree(HKEY parent, const char* name) noexcept;

}  // namespace lyrscan
