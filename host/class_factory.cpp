#include "host/class_factory.h"

#include <new>

#include "com/boundary.h"
#include "com/com_ptr.h"
#include "com/module_lifetime.h"
#include "host/kar_indexer.h"

namespace lyrscan {

namespace {

// The aggregated form: its own IUnknown answers the outer object, and the
// inner indexer's interfaces pass their IUnknown calls on to the outer one.
class CKarIndexerAggregate final : public IUnknown {
 public:
  explicit CKarIndexerAggregate(IUnknown* outer) noexcept : inner_(outer) {}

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
  CKarIndexer inner_;
};

class CKarIndexerFactory final : public IClassFactory {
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

  // The class table holds the first reference; the step from it to the
  // first caller's and back moves the module's lock count with it.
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
    if (outer) {
      if (!IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
      const ComPtr<CKarIndexerAggregate> aggregate(new (std::nothrow) CKarIndexerAggregate(outer));
      if (!aggregate) return E_OUTOFMEMORY;
      return aggregate->QueryInterface(iid, object);
    }
    // The new object's own reference goes with the owner: a refused
    // interface destroys it.
    const ComPtr<CKarIndexer> indexer(new (std::nothrow) CKarIndexer());
    if (!indexer) return E_OUTOFMEMORY;
    return indexer->QueryInterface(iid, object);
  }
  LYRSCAN_CATCH_RETURN()

  // The locks have a count of their own: an unlock without a lock changes
  // nothing.
  STDMETHODIMP LockServer(BOOL lock) noexcept override {
    ::lyrscan::LockServer(lock != FALSE);
    return S_OK;
  }

 private:
  LONG ref_ = 1;
  SRWLOCK lock_ = SRWLOCK_INIT;
};

}  // namespace

HRESULT CreateKarIndexerFactory(IClassFactory** factory) noexcept {
  *factory = new (std::nothrow) CKarIndexerFactory();
  return *factory ? S_OK : E_OUTOFMEMORY;
}

}  // namespace lyrscan
