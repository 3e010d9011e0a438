// An interface pointer that owns one reference, named as the other owners.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <utility>

namespace lyrscan {

template <typename T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  // Takes over a reference the caller holds.
  explicit ComPtr(T* ptr) noexcept : ptr_(ptr) {}
  ComPtr(const ComPtr& other) noexcept : ptr_(other.ptr_) {
    if (ptr_ != nullptr) ptr_->AddRef();
  }
  ComPtr& operator=(const ComPtr& other) noexcept {
    if (other.ptr_ != nullptr) other.ptr_->AddRef();
    reset(other.ptr_);
    return *this;
  }
  ComPtr(ComPtr&& other) noexcept : ptr_(other.release()) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~ComPtr() { reset(); }

  T* get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  T& operator*() const noexcept { return *ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  // The out slot of a call that hands out a reference; what was held is
  // released first.
  T** put() noexcept {
    reset();
    return &ptr_;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
  // Hands the reference to the caller.
  T* release() noexcept { return std::exchange(ptr_, nullptr); }
  void reset(T* ptr = nullptr) noexcept {
    if (T* old = std::exchange(ptr_, ptr)) old->Release();
  }

  // Asks the object for another of its interfaces.
  template <typename U>
  HRESULT query(REFIID iid, ComPtr<U>& other) const noexcept {
    if (ptr_ == nullptr) return E_POINTER;
    return ptr_->QueryInterface(iid, other.put_void());
  }

 private:
  T* ptr_ = nullptr;
};

}  // namespace lyrscan
