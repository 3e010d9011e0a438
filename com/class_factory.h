// The class factory of a creatable class without aggregation, for any module
// whose class table caches one factory per class.
//
//   ClassEntry table[] = {{&CLSID_Thing, &CreateClassFactory<CThing>}};
//
// `T` is constructed with no arguments, holds one reference when made and
// answers QueryInterface; its construction and destruction move the module's
// lock count (LockModule/UnlockModule) themselves.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <new>

#include "com/boundary.h"
#include "com/module_lifetime.h"

namespace lyrscan {

template <typename T>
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
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    T* instance = new T();
    const HRESULT hr = instance->QueryInterface(iid, object);
    instance->Release();
    return hr;
  }
  LYRSCAN_CATCH_RETURN()

  STDMETHODIMP LockServer(BOOL lock) noexcept override {
    ::lyrscan::LockServer(lock != FALSE);
    return S_OK;
  }

 private:
  LONG ref_ = 1;
  SRWLOCK lock_ = SRWLOCK_INIT;
};

// A new factory holding one reference: the class table's own.
template <typename T>
HRESULT CreateClassFactory(IClassFactory** factory) noexcept {
  *factory = new (std::nothrow) ClassFactory<T>();
  return *factory != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace lyrscan
