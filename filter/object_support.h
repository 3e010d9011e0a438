// What the filter and the property store share: a slim reader/writer lock
// held for one scope (their objects live in any apartment and may be called
// from any thread) and the task-memory copies their callers free.
#pragma once

#include <windows.h>

#include <string>

namespace lyrscan {

class ExclusiveLock {
 public:
  explicit ExclusiveLock(SRWLOCK& lock) noexcept : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
  ~ExclusiveLock() { ReleaseSRWLockExclusive(&lock_); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  SRWLOCK& lock_;
};

class SharedLock {
 public:
  explicit SharedLock(SRWLOCK& lock) noexcept : lock_(lock) { AcquireSRWLockShared(&lock_); }
  ~SharedLock() { ReleaseSRWLockShared(&lock_); }
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

 private:
  SRWLOCK& lock_;
};

// A copy of `text` that the caller frees with CoTaskMemFree; throws Failure
// when memory runs out.
wchar_t* TaskMemCopy(const std::wstring& text);

}  // namespace lyrscan
