// A time limit for one call that could hang: the call runs on a thread of its
// own, and a call that has not returned in time fails the test that made it,
// not the whole program.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <utility>

namespace lyrscan::testing {

inline constexpr DWORD kHangLimitMilliseconds = 5000;

inline DWORD WINAPI RunInApartment(void* argument) {
  const HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  (*static_cast<std::function<void()>*>(argument))();
  if (SUCCEEDED(apartment)) CoUninitialize();
  return 0;
}

// Runs `call` on a new thread of the multithreaded apartment and waits for it
// at most `limit` milliseconds. Whatever the call must look at on its own
// thread (the thread's error information) it looks at inside `call`. A call
// that does not return in time is stopped where it stands, so that it cannot
// go on changing what the next test sees, and the test fails.
inline bool ReturnsWithin(const char* what, std::function<void()> call, DWORD limit = kHangLimitMilliseconds) {
  auto owned = std::make_unique<std::function<void()>>(std::move(call));
  HANDLE thread = CreateThread(nullptr, 0, RunInApartment, owned.get(), 0, nullptr);
  if (thread == nullptr) {
    ADD_FAILURE() << what << ": no thread to run it on (" << GetLastError() << ")";
    return false;
  }
  const bool returned = WaitForSingleObject(thread, limit) == WAIT_OBJECT_0;
  if (!returned) {
    TerminateThread(thread, 1);
    WaitForSingleObject(thread, INFINITE);
    static_cast<void>(owned.release());  // the stopped thread may still have been using it
    ADD_FAILURE() << what << " did not return within " << limit << " ms";
  }
  CloseHandle(thread);
  return returned;
}

}  // namespace lyrscan::testing
