// The one reference-counted object base of every COM class of the modules,
// the stand-in hosts and the tests, with its table-driven QueryInterface.
//
//   class CThing final : public ComObject<CThing, IThing, IPersist> {
//    public:
//     static std::span<const InterfaceEntry<CThing>> Interfaces() noexcept;
//     ...
//   };
//   std::span<const InterfaceEntry<CThing>> CThing::Interfaces() noexcept {
//     static constexpr InterfaceEntry<CThing> kTable[] = {
//         {&IID_IUnknown, &InterfaceOf<CThing, IThing>},
//         {&IID_IThing, &InterfaceOf<CThing, IThing>},
//         {&IID_IPersist, &InterfaceOf<CThing, IPersist>},
//     };
//     return kTable;
//   }
//
// Reference counts change only with interlocked operations. An object may be
// the inner part of an aggregate: constructed with the outer object's
// IUnknown, its IUnknown calls go to the outer object, which controls its
// life, and QueryOwnInterface still answers from its own table.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <span>

#include "com/module_lifetime.h"

namespace lyrscan {

// One interface an object answers: its identifier and the object's pointer
// for it.
template <typename Self>
struct InterfaceEntry {
  const IID* iid;
  IUnknown* (*get)(Self* self) noexcept;
};

template <typename Self, typename Interface>
IUnknown* InterfaceOf(Self* self) noexcept {
  return static_cast<Interface*>(self);
}

// The entry of `table` for `iid`, handed out with one more reference.
template <typename Self>
HRESULT QueryInterfaceTable(Self* self, std::span<const InterfaceEntry<Self>> table, REFIID iid,
                            void** object) noexcept {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  for (const InterfaceEntry<Self>& entry : table) {
    if (!IsEqualIID(iid, *entry.iid)) continue;
    IUnknown* found = entry.get(self);
    found->AddRef();
    *object = found;
    return S_OK;
  }
  return E_NOINTERFACE;
}

// How an object keeps its module loaded.
enum class ModuleHold {
  kWhileAlive,            // one count of the module's use for as long as it lives
  kBeyondFirstReference,  // a cached class factory: the first reference is the class table's, every further one
                          // counts, moving the module's use count with it under a lock
  kNone,                  // an object of a program, not of a module
};

template <typename Self, typename... Bases>
class ComObject : public Bases... {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  STDMETHODIMP QueryInterface(REFIID iid, void** object) noexcept override {
    if (outer_ != nullptr) return outer_->QueryInterface(iid, object);
    return QueryOwnInterface(iid, object);
  }
  STDMETHODIMP_(ULONG) AddRef() noexcept override {
    if (outer_ != nullptr) return outer_->AddRef();
    if constexpr (Self::kModuleHold == ModuleHold::kBeyondFirstReference) {
      AcquireSRWLockExclusive(&lock_);
      const LONG count = InterlockedIncrement(&references_);
      if (count == 2) AddModuleUse();
      ReleaseSRWLockExclusive(&lock_);
      return static_cast<ULONG>(count);
    } else {
      return static_cast<ULONG>(InterlockedIncrement(&references_));
    }
  }
  STDMETHODIMP_(ULONG) Release() noexcept override {
    if (outer_ != nullptr) return outer_->Release();
    LONG count = 0;
    if constexpr (Self::kModuleHold == ModuleHold::kBeyondFirstReference) {
      AcquireSRWLockExclusive(&lock_);
      count = InterlockedDecrement(&references_);
      if (count == 1) RemoveModuleUse();
      ReleaseSRWLockExclusive(&lock_);
    } else {
      count = InterlockedDecrement(&references_);
    }
    if (count == 0) delete static_cast<Self*>(this);
    return static_cast<ULONG>(count);
  }

  // The object's own interface table, whoever controls its life.
  HRESULT QueryOwnInterface(REFIID iid, void** object) noexcept {
    return QueryInterfaceTable<Self>(static_cast<Self*>(this), Self::Interfaces(), iid, object);
  }

 protected:
  // Holds one reference, the creator's.
  explicit ComObject(IUnknown* outer = nullptr) noexcept : outer_(outer) {
    if constexpr (Self::kModuleHold == ModuleHold::kWhileAlive) AddModuleUse();
  }
  ~ComObject() {
    if constexpr (Self::kModuleHold == ModuleHold::kWhileAlive) RemoveModuleUse();
  }

  LONG ReferenceCount() const noexcept { return InterlockedCompareExchange(const_cast<LONG*>(&references_), 0, 0); }

  // Every object holds its module unless it says otherwise.
  static constexpr ModuleHold kModuleHold = ModuleHold::kWhileAlive;

 private:
  IUnknown* outer_;
  LONG references_ = 1;
  SRWLOCK lock_ = SRWLOCK_INIT;
};

}  // namespace lyrscan
