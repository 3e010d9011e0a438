// One owner for every resource that crosses a COM boundary: the value is
// closed when the owner goes out of scope, so no path releases by hand and an
// early return leaks nothing.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cwchar>
#include <utility>

#include "platform/failure.h"

namespace lyrscan {

template <typename T>
constexpr T NullValue() noexcept {
  return T{};
}

// Owns one value of `T`; `Close` releases it, `Invalid()` is the value that
// owns nothing.
template <typename T, auto Close, auto Invalid = &NullValue<T>>
class UniqueResource {
 public:
  UniqueResource() noexcept = default;
  explicit UniqueResource(T value) noexcept : value_(value) {}
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~UniqueResource() { reset(); }

  T get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return value_ != Invalid(); }

  // The out slot of a call that creates the value; what was held is closed.
  T* put() noexcept {
    reset();
    return &value_;
  }
  // Hands the value to the caller.
  T release() noexcept { return std::exchange(value_, Invalid()); }
  void reset(T value = Invalid()) noexcept {
    const T old = std::exchange(value_, value);
    if (old != Invalid()) Close(old);
  }

 private:
  T value_ = Invalid();
};

// Owns a value type that holds resources (a VARIANT, a PROPVARIANT): `Init`
// empties it, `Clear` frees what it holds.
template <typename T, auto Init, auto Clear>
class UniqueValue {
 public:
  UniqueValue() noexcept { Init(&value_); }
  UniqueValue(const UniqueValue&) = delete;
  UniqueValue& operator=(const UniqueValue&) = delete;
  ~UniqueValue() { Clear(&value_); }

  T& get() noexcept { return value_; }
  const T& get() const noexcept { return value_; }
  // The out slot, cleared first.
  T* put() noexcept {
    reset();
    return &value_;
  }
  // Hands the contents to the caller and holds an empty value again.
  T release() noexcept {
    T value = value_;
    Init(&value_);
    return value;
  }
  void reset() noexcept {
    Clear(&value_);
    Init(&value_);
  }

 private:
  T value_;
};

inline HANDLE InvalidHandle() noexcept { return INVALID_HANDLE_VALUE; }

using UniqueBstr = UniqueResource<BSTR, &SysFreeString>;
using UniqueFile = UniqueResource<HANDLE, &CloseHandle, &InvalidHandle>;
// A handle for which null means none: an event, a pipe, a process or thread.
using UniqueHandle = UniqueResource<HANDLE, &CloseHandle>;
using UniqueHkey = UniqueResource<HKEY, &RegCloseKey>;
using UniqueSafeArray = UniqueResource<SAFEARRAY*, &SafeArrayDestroy>;
using UniqueCoTaskMemString = UniqueResource<wchar_t*, &CoTaskMemFree>;
using UniqueVariant = UniqueValue<VARIANT, &VariantInit, &VariantClear>;

// A new string holding a copy of `length` characters of `text`, zeros
// included; running out of memory raises a Failure carrying E_OUTOFMEMORY.
inline UniqueBstr NewBstr(const wchar_t* text, UINT length) {
  UniqueBstr string(SysAllocStringLen(text, length));
  if (!string) throw Failure(E_OUTOFMEMORY);
  return string;
}
inline UniqueBstr NewBstr(const wchar_t* text) { return NewBstr(text, static_cast<UINT>(std::wcslen(text))); }

}  // namespace lyrscan
