// The class factory of a creatable class, for any module whose class table
// caches one factory per class.
//
//   ClassEntry table[] = {{&CLSID_Thing, &CreateClassFactory<CThing>}};
//
// `T` is a ComObject (com/com_object.h) constructed with no arguments. With
// Aggregation::kAllowed, `T` can also be made inside an outer object: it is
// then constructed from the outer IUnknown, passes its IUnknown calls on to
// it, and answers its own interfaces with QueryOwnInterface.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <new>
#include <span>

#include "com/boundary.h"
#include "com/com_object.h"
#include "com/module_lifetime.h"

namespace lyrscan {

enum class Aggregation { kRefused, kAllowed };

// The aggregated form of `T`: its own IUnknown answers the outer object, and
// the inner object's interfaces pass their IUnknown calls on to the outer one.
// The inner object holds the module.
template <typename T>
class Aggregate final : public ComObject<Aggregate<T>, IUnknown> {
 public:
  static constexpr ModuleHold kModuleHold = ModuleHold::kNone;

  explicit Aggregate(IUnknown* outer) noexcept : inner_(outer) {}

  static std::span<const InterfaceEntry<Aggregate>> Interfaces() noexcept {
    static constexpr InterfaceEntry<Aggregate> kTable[] = {{&IID_IUnknown, &InterfaceOf<Aggregate, IUnknown>}};
    return kTable;
  }

  STDMETHODIMP QueryInterface(REFIID iid, void** object) noexcept override {
    if (IsEqualIID(iid, IID_IUnknown)) return this->QueryOwnInterface(iid, object);
    return inner_.QueryOwnInterface(iid, object);
  }

 private:
  T inner_;
};

template <typename T, Aggregation aggregation = Aggregation::kRefused>
class ClassFactory final : public ComObject<ClassFactory<T, aggregation>, IClassFactory> {
 public:
  // The class table holds the first reference; every further one keeps the
  // module loaded.
  static constexpr ModuleHold kModuleHold = ModuleHold::kBeyondFirstReference;

  static std::span<const InterfaceEntry<ClassFactory>> Interfaces() noexcept {
    static constexpr InterfaceEntry<ClassFactory> kTable[] = {
        {&IID_IUnknown, &InterfaceOf<ClassFactory, IClassFactory>},
        {&IID_IClassFactory, &InterfaceOf<ClassFactory, IClassFactory>},
    };
    return kTable;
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
};

// A new factory holding one reference: the class table's own.
template <typename T, Aggregation aggregation = Aggregation::kRefused>
HRESULT CreateClassFactory(IClassFactory** factory) noexcept {
  *factory = new (std::nothrow) ClassFactory<T, aggregation>();
  return *factory != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace lyrscan
