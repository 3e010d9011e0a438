// The shared COM layer both modules stand on: the exception boundary and
// the owners.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

#include "com/boundary.h"
#include "com/com_ptr.h"
#include "com/unique_resource.h"

namespace lyrscan::testing {
namespace {

// The macro after the body supplies the handlers of this function-wide try block. As the function
// is noexcept, an exception they let through would end the whole test program rather than fail one
// case.
HRESULT AtBoundary(const std::function<void()>& body) noexcept try {
  body();
  return S_OK;
}
LYRSCAN_CATCH_RETURN()

TEST(Boundary, GivesEveryExceptionAFailureCode) {
  struct Case {
    const char* name;
    std::function<void()> body;
    HRESULT result;
  };
  // The two success codes matter most: returned as they are, they would tell the caller that a
  // call which threw had worked. std::bad_array_new_length derives from std::bad_alloc, so both
  // must give the same code.
  const Case cases[] = {
      {"a failure", [] { throw Failure(E_ABORT); }, E_ABORT},
      {"a failure from a system error", [] { throw Failure(HResultFromWin32(ERROR_ACCESS_DENIED)); },
       HResultFromWin32(ERROR_ACCESS_DENIED)},
      {"a failure carrying a success code", [] { throw Failure(S_FALSE); }, E_UNEXPECTED},
      {"a failure carrying S_OK", [] { throw Failure(S_OK); }, E_UNEXPECTED},
      {"memory running out", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
      {"an array too long to allocate", [] { throw std::bad_array_new_length(); }, E_OUTOFMEMORY},
      {"a standard exception", [] { throw std::runtime_error("boom"); }, E_UNEXPECTED},
      {"anything else", [] { throw 42; }, E_UNEXPECTED},
      {"nothing", [] {}, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result, AtBoundary(c.body));
  }
}

// A resource of its own kind: a number, -1 for none, whose closes are
// recorded.
std::vector<int> closed;
void Close(int value) { closed.push_back(value); }
int NoNumber() { return -1; }
using UniqueNumber = UniqueResource<int, &Close, &NoNumber>;

TEST(UniqueResource, ClosesWhatItHoldsOnceOnEveryWayOut) {
  // The list is shared by the whole program, so a repeated run would otherwise start with the
  // closes of the last one.
  closed.clear();
  {
    UniqueNumber none;
    EXPECT_FALSE(none);
    UniqueNumber one(1);
    EXPECT_TRUE(one);
    one.reset(2);
    EXPECT_EQ((std::vector<int>{1}), closed) << "reset closes what was held";
    *one.put() = 3;
    EXPECT_EQ((std::vector<int>{1, 2}), closed) << "put closes what was held before the call fills it";
    // Release gives the number up without closing it, which is why 3 never appears in the list.
    EXPECT_EQ(3, one.release());
    EXPECT_FALSE(one);
    UniqueNumber four(4);
    UniqueNumber five(5);
    // The target held 5, which closes now; 4 changes owner and stays open.
    five = std::move(four);
    EXPECT_EQ((std::vector<int>{1, 2, 5}), closed) << "a move closes the target's own";
    EXPECT_FALSE(four);
    EXPECT_EQ(4, five.get());
    // From here only six holds a number, so of all the owners destroyed at the end of the block it
    // alone adds a close, that of 4.
    UniqueNumber six(std::move(five));
    EXPECT_EQ(4, six.get());
  }
  EXPECT_EQ((std::vector<int>{1, 2, 5, 4}), closed) << "only what is still held closes at the end, once";
}

TEST(UniqueValue, ClearsTheVariantItHolds) {
  UniqueVariant value;
  EXPECT_EQ(VT_EMPTY, V_VT(&value.get()));
  V_VT(&value.get()) = VT_BSTR;
  V_BSTR(&value.get()) = SysAllocString(L"text");
  // The string now belongs to taken, so the VariantClear below has to free it; the owner no longer
  // will.
  VARIANT taken = value.release();
  EXPECT_EQ(VT_EMPTY, V_VT(&value.get())) << "release leaves an empty variant";
  EXPECT_EQ(VT_BSTR, V_VT(&taken));
  VariantClear(&taken);
  V_VT(value.put()) = VT_I4;
  EXPECT_EQ(VT_I4, V_VT(&value.get()));
}

// An object that counts its references and answers IUnknown only.
class Counted final : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    *object = nullptr;
    // The result was set to null first, as COM asks of a failing QueryInterface.
    if (!IsEqualIID(iid, IID_IUnknown)) return E_NOINTERFACE;
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++references); }
  // Only counts and never deletes: the object lives on the test's stack, and its count is read
  // after the last owner is gone.
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--references); }
  LONG references = 1;
};

TEST(ComPtr, HoldsOneReferenceOfItsOwn) {
  Counted object;
  {
    const ComPtr<Counted> owner(&object);  // takes over the reference the object started with
    EXPECT_EQ(1, object.references);
    // A copy adds a reference, 1 to 2, while the move below leaves the count at 2 and the source
    // empty.
    ComPtr<Counted> copy = owner;
    EXPECT_EQ(2, object.references);
    ComPtr<Counted> moved = std::move(copy);
    EXPECT_EQ(2, object.references) << "a move hands the reference over";
    EXPECT_FALSE(copy);
    ComPtr<IUnknown> unknown;
    // A successful query adds a reference for the new owner, 2 to 3; the refused one further down
    // leaves the count alone.
    EXPECT_EQ(S_OK, moved.query(IID_IUnknown, unknown));
    EXPECT_EQ(3, object.references);
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(E_NOINTERFACE, moved.query(IID_IClassFactory, factory));
    EXPECT_FALSE(factory);
    unknown.put();
    EXPECT_EQ(2, object.references) << "put releases what was held";
    moved.reset();
    EXPECT_EQ(1, object.references);
    // The pointer is empty by now, so the query must answer with a code instead of calling through
    // null.
    EXPECT_EQ(E_POINTER, moved.query(IID_IUnknown, unknown));
  }
  // The starting reference was handed to owner, so the count ends at 0, not at 1.
  EXPECT_EQ(0, object.references);
}

}  // namespace
}  // namespace lyrscan::testing
