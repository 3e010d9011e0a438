// The class factory of a creatable class, for any module whose class table
// caches one factory per class.
//
//   ClassEntry table[] = {{&CLSID_Thing, &CreateClassFactory<CThing>}};
//
// `T` is constructed with no arguments, holds one reference when made and
// answers QueryInterface; its construction and destruction move the module's
// lock count (LockModule/UnlockModule) themselves. With
// Aggregation::kAllowed, `T` can also be made inside an outer object: it is
// then constructed from the outer IUnknown, passes its IUnknown calls on to
// it, and answers its own interfaces with QueryOwnInterface.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <new>

#include "com/boundary.h"
#include "com/module_lifetime.h"

namespace lyrscan {

enum class Aggregation { kRefused, kAllowed };

// The aggregated form of `T`: its own IUnknown answers the outer object, and
// the inner object's interfaces pass their IUnknown calls on to the outer one.
template <typename T>
class Aggregate final : public IUnknown {
 public:
  explicit Aggregate(IUnknown* outer) noexcept : inner_(outer) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown)) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner_.QueryOwnInterface(iid, object);
  }
  STDMETHODIMP_(ULONG) AddRef() noexcept override { return static_cast<ULONG>(InterlockedIncrement(&ref_)); }
  STDMETHODIMP_(ULONG) Release() noexcept override {
    const LONG count = InterlockedDecrement(&ref_);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }

 private:
  LONG ref_ = 1;
  T inner_;
};

template <typename T, Aggregation aggregation = Aggregation::kRefused>
class ClassFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

  // The class table holds the first reference; the step from it to the first
  // caller's and back moves the module's lock count with it, under a lock so
  // that the two happen together.
  STDMETHODIMP_(ULONG) AddRef() noexcept override {
    AcquireSRWLockExclusive(&lock_);
    const LONG count = InterlockedIncrement(&ref_);
    if (count == 2) LockModule();
    ReleaseSRWLockExclusive(&lock_);
    return static_cast<ULONG>(count);
  }
  STDMETHODIMP_(ULONG) Release() noexcept override {
    AcquireSRWLockExclusive(&lock_);
    const LONG count = InterlockedDecrement(&ref_);
    if (count == 1) UnlockModule();
    ReleaseSRWLockExclusive(&lock_);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) noexcept override try {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer == nullptr) return Make<T>(iid, object);
    // An outer object may ask only for the inner one's own IUnknown.
    if constexpr (aggregation == Aggregation::kAllowed) {
      if (IsEqualIID(iid, IID_IUnknown)) return Make<Aggregate<T>>(iid, object, outer);
    }
    return CLASS_E_NOAGGREGATION;
  }
  LYRSCAN_CATCH_RETURN()

  // The locks have a count of their own: an unlock without a lock changes
  // nothing.
  STDMETHODIMP LockServer(BOOL lock) noexcept override {
    ::lyrscan::LockServer(lock != FALSE);
    return S_OK;
  }

 private:
  // The new object's own reference is dropped after the query: a refused
  // interface destroys it.
  template <typename Object, typename... Args>
  static HRESULT Make(REFIID iid, void** object, Args... args) {
    Object* instance = new Object(args...);
    const HRESULT hr = instance->QueryInterface(iid, object);
    instance->Release();
    return hr;
  }

  LONG ref_ = 1;
  SRWLOCK lock_ = SRWLOCK_INIT;
};

// A new factory holding one reference: the class table's own.
template <typename T, Aggregation aggregation = Aggregation::kRefused>
HRESULT CreateClassFactory(IClassFactory** factory) noexcept {
  *factory = new (std::nothrow) ClassFactory<T, aggregation>();
  return *factory != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace lyrscan
