// Result codes and the one failure exception, shared by every layer: the
// parser, the command and the Windows modules.
#pragma once

#include <cstdint>

#include "platform/win32.h"

namespace lyrscan {

// A system error number as a result code: above 0 it becomes 0x80070000 with
// its low 16 bits; 0 and negative numbers pass unchanged.
constexpr HRESULT HResultFromWin32(DWORD error) {
  const auto value = static_cast<std::int32_t>(error);
  return value <= 0 ? value : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}

// The thread's last system error as a result code; E_FAIL when the failed
// call left no error number, so that a failure never reads as success.
inline HRESULT LastErrorResult() {
  const HRESULT result = HResultFromWin32(GetLastError());
  return result < 0 ? result : E_FAIL;
}

// The failure raised inside a parse or a request: a result code and nothing
// else. It is caught at one boundary, which returns the code.
class Failure {
 public:
  explicit constexpr Failure(HRESULT code) noexcept : code_(code) {}
  constexpr HRESULT Code() const noexcept { return code_; }

 private:
  HRESULT code_;
};

}  // namespace lyrscan
