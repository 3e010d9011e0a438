// The owners of what a type library or type description hands out.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>
#include <utility>

#include "com/com_ptr.h"

namespace lyrscan {

// Owns a description that `Owner` handed out (a TYPEATTR, FUNCDESC or
// TLIBATTR) and gives it back to its owner on the way out.
template <typename Owner, typename T, auto Release>
class UniqueTypeDescription {
 public:
  // `owner` is asked for the description through put().
  explicit UniqueTypeDescription(const ComPtr<Owner>& owner) noexcept : owner_(owner) {}
  UniqueTypeDescription(const UniqueTypeDescription&) = delete;
  UniqueTypeDescription& operator=(const UniqueTypeDescription&) = delete;
  ~UniqueTypeDescription() { reset(); }

  T* get() const noexcept { return value_; }
  T* operator->() const noexcept { return value_; }
  explicit operator bool() const noexcept { return value_ != nullptr; }
  T** put() noexcept {
    reset();
    return &value_;
  }
  void reset() noexcept {
    if (value_ != nullptr) (owner_.get()->*Release)(std::exchange(value_, nullptr));
  }

 private:
  ComPtr<Owner> owner_;
  T* value_ = nullptr;
};

using UniqueTypeAttr = UniqueTypeDescription<ITypeInfo, TYPEATTR, &ITypeInfo::ReleaseTypeAttr>;
using UniqueFuncDesc = UniqueTypeDescription<ITypeInfo, FUNCDESC, &ITypeInfo::ReleaseFuncDesc>;
using UniqueTLibAttr = UniqueTypeDescription<ITypeLib, TLIBATTR, &ITypeLib::ReleaseTLibAttr>;

}  // namespace lyrscan
