// The class factory, aggregation and the module's lock count.
#include <thread>
#include <vector>

#include "server.h"

namespace lyrscan::testing {
namespace {

using ModuleTest = ServerTest;

HRESULT CanUnloadNow() { return Server::Get().CanUnloadNow(); }

TEST_F(ModuleTest, DllGetClassObjectHandsOutOneCachedFactory) {
  // A non-null start value shows that a refused call really writes null to the result, and does
  // not merely leave it alone.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, Server::Get().GetClassObject(IID_IKarIndexer, IID_IClassFactory, &object));
  EXPECT_EQ(nullptr, object);
  EXPECT_EQ(E_POINTER, Server::Get().GetClassObject(CLSID_CKarIndexer, IID_IClassFactory, nullptr));
  object = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, Server::Get().GetClassObject(CLSID_CKarIndexer, IID_IDispatch, &object));
  EXPECT_EQ(nullptr, object);

  ComPtr<IClassFactory> first;
  ComPtr<IUnknown> second;
  ASSERT_EQ(S_OK, Server::Get().GetClassObject(CLSID_CKarIndexer, IID_IClassFactory, first.put_void()));
  ASSERT_EQ(S_OK, Server::Get().GetClassObject(CLSID_CKarIndexer, IID_IUnknown, second.put_void()));
  // Both requests must end at one object. The cast brings the two pointers to the same type before
  // their addresses are compared.
  EXPECT_EQ(static_cast<IUnknown*>(first.get()), second.get());
}

// Walks through the three things that keep the module loaded, one at a time: a factory reference,
// a living object and a LockServer lock. After each is given back the answer must return to S_OK,
// so a count that is off by one shows at the step that caused it.
TEST_F(ModuleTest, CanUnloadOnlyWhenNothingHoldsTheModule) {
  EXPECT_EQ(S_OK, CanUnloadNow());
  ComPtr<IClassFactory> factory = ClassFactory();
  EXPECT_EQ(S_FALSE, CanUnloadNow()) << "a client holds the factory";
  ComPtr<IKarIndexer> indexer;
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IKarIndexer, indexer.put_void()));
  // With the factory gone the indexer alone holds the module, so the next answer speaks for the
  // object.
  factory.reset();
  EXPECT_EQ(S_FALSE, CanUnloadNow()) << "an object lives";
  indexer.reset();
  EXPECT_EQ(S_OK, CanUnloadNow());

  factory = ClassFactory();
  EXPECT_EQ(S_OK, factory->LockServer(TRUE));
  // The lock is not tied to the reference it was taken through and must outlast it.
  factory.reset();
  EXPECT_EQ(S_FALSE, CanUnloadNow()) << "a LockServer lock is outstanding";
  // Another reference may undo the lock. This one is a temporary, released at the end of the
  // statement, so it does not disturb the answer below.
  ClassFactory()->LockServer(FALSE);
  EXPECT_EQ(S_OK, CanUnloadNow());
}

// Unlocks without a lock, while something holds the module: whatever holds
// it still does, and once it lets go the module may unload.
TEST_F(ModuleTest, StrayUnlocksTakeNothingFromWhatHoldsTheModule) {
  // Each flag says whether that hold is still in place when the module is asked; the cases set
  // exactly one each.
  struct Holder {
    const char* name;
    bool object;
    bool factory_reference;
    bool server_lock;
  };
  const Holder holders[] = {
      {"a living object", true, false, false},
      {"a client reference to the factory", false, true, false},
      {"a LockServer lock", false, false, true},
  };
  for (const Holder& holder : holders) {
    SCOPED_TRACE(holder.name);
    // Every case needs the factory for its calls, even where the factory reference is not the hold
    // under test; it is then dropped before the question.
    ComPtr<IClassFactory> factory = ClassFactory();
    ComPtr<IKarIndexer> indexer;
    if (holder.object) {
      ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IKarIndexer, indexer.put_void()));
    }
    // No lock is outstanding, so this unlock has nothing to undo.
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    // The lock comes after the stray unlock on purpose. If the unlock had taken the count from 0
    // to -1, this lock would bring it back to 0 and the module would claim it can unload.
    if (holder.server_lock) {
      EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    }
    if (!holder.factory_reference) factory.reset();
    EXPECT_EQ(S_FALSE, CanUnloadNow()) << "the module could unload under what still holds it";
    indexer.reset();
    factory.reset();
    // Undoes the case's own lock, so that the next case starts from a count of 0.
    if (holder.server_lock) ClassFactory()->LockServer(FALSE);
    EXPECT_EQ(S_OK, CanUnloadNow()) << "the stray unlocks left the count off";
  }
}

TEST_F(ModuleTest, CreateInstanceChecksItsArguments) {
  ComPtr<IClassFactory> factory = ClassFactory();
  EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IKarIndexer, nullptr));
  void* object = reinterpret_cast<void*>(1);
  // The indexer does not offer IClassFactory, so creation gets as far as the interface request and
  // fails there. Nothing of the attempt may stay alive.
  EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IClassFactory, &object));
  EXPECT_EQ(nullptr, object);
  // Without the factory reference only a leaked object could still hold the module.
  factory.reset();
  EXPECT_EQ(S_OK, CanUnloadNow()) << "the refused object was not destroyed";
}

// Factory references and objects taken and dropped on 8 threads at once:
// the lock count ends at 0 and every thread saw the one factory.
TEST_F(ModuleTest, ConcurrentCreationKeepsTheLockCount) {
  constexpr int kThreads = 8;
  // One slot per thread, sized before the threads start: each thread writes only its own elements,
  // so the vectors need no lock.
  std::vector<IClassFactory*> seen(kThreads, nullptr);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2000; ++round) {
        IClassFactory* factory = nullptr;
        if (Server::Get().GetClassObject(CLSID_CKarIndexer, IID_IClassFactory, reinterpret_cast<void**>(&factory)) !=
            S_OK) {
          ++failures[t];
          // A failed call handed out no factory, so there is nothing to release in this round.
          continue;
        }
        seen[t] = factory;
        IKarIndexer* indexer = nullptr;
        if (factory->CreateInstance(nullptr, IID_IKarIndexer, reinterpret_cast<void**>(&indexer)) != S_OK) {
          ++failures[t];
        } else {
          // The count goes from 1 to 2, back to 1 and to 0, so the object is destroyed by the last
          // of the two releases, inside the round.
          indexer->AddRef();
          indexer->Release();
          indexer->Release();
        }
        factory->Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(0, failures[t]);
    // The references are long released. The pointers are compared as addresses only and must not
    // be used.
    EXPECT_EQ(seen[0], seen[t]);
  }
  EXPECT_EQ(S_OK, CanUnloadNow());
}

// An outer object that counts the calls its inner object passes on.
class Outer final : public IUnknown {
 public:
  // The outer object answers IUnknown with itself, which makes it the identity of the whole
  // aggregate. Other interfaces are asked of the inner object, whose own IUnknown must not send
  // the question back here.
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    ++queries;
    if (IsEqualIID(iid, IID_IUnknown)) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    if (inner) return inner->QueryInterface(iid, object);
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++references); }
  // The object lives on the test's stack, so reaching 0 deletes nothing. The count is there to be
  // read by the tests.
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--references); }

  LONG references = 1;
  int queries = 0;
  // Holds the one reference CreateInstance gives out. There is no destructor to release it, so the
  // test does.
  IUnknown* inner = nullptr;
};

TEST_F(ModuleTest, AggregatedIndexerPassesItsIdentityToTheOuterObject) {
  Outer outer;
  ComPtr<IClassFactory> factory = ClassFactory();
  // Aggregation has to ask for IUnknown: that pointer is the outer object's private handle on the
  // inner one, the only one not passed on to the outer object.
  ASSERT_EQ(S_OK, factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)));
  ASSERT_NE(nullptr, outer.inner);
  EXPECT_NE(static_cast<IUnknown*>(&outer), outer.inner);
  EXPECT_EQ(1, outer.references) << "creating the inner object counts on the outer one";

  // The inner IUnknown answers IUnknown itself and the indexer's table.
  IUnknown* inner_unknown = nullptr;
  ASSERT_EQ(S_OK, outer.inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&inner_unknown)));
  EXPECT_EQ(outer.inner, inner_unknown);
  inner_unknown->Release();

  IKarIndexer* indexer = nullptr;
  ASSERT_EQ(S_OK, outer.inner->QueryInterface(IID_IKarIndexer, reinterpret_cast<void**>(&indexer)));
  EXPECT_EQ(2, outer.references) << "the interface's reference belongs to the outer object";
  indexer->AddRef();
  EXPECT_EQ(3, outer.references);
  indexer->Release();

  // The interfaces' QueryInterface goes to the outer object.
  const int queries = outer.queries;
  IUnknown* identity = nullptr;
  ASSERT_EQ(S_OK, indexer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
  EXPECT_EQ(static_cast<IUnknown*>(&outer), identity);
  EXPECT_EQ(queries + 1, outer.queries);
  // This reference was counted on the outer object, not on the inner one.
  identity->Release();

  // The request works through the aggregate as well.
  testhost::CEventFactory* host = testhost::CEventFactory::Create();
  const std::wstring song = folder_.Write(L"song.kar", KaraokeSong("Title", "Author"));
  EXPECT_EQ(S_OK, InvokeHandleFile(indexer, song, host));
  EXPECT_EQ(1u, host->Events().size());
  host->Release();

  indexer->Release();
  EXPECT_EQ(1, outer.references);
  factory.reset();
  EXPECT_EQ(S_FALSE, CanUnloadNow()) << "the aggregate still lives";
  // The inner object's own reference ends its life here. It is cleared afterwards so that a later
  // query of the outer object does not reach a dead pointer.
  outer.inner->Release();
  outer.inner = nullptr;
}

TEST_F(ModuleTest, AggregationOnlyForIUnknown) {
  Outer outer;
  ComPtr<IClassFactory> factory = ClassFactory();
  // Any interface but IUnknown must be refused with an outer object present. The counts below show
  // that the refusal comes without touching that object.
  for (const IID* iid : {&IID_IKarIndexer, &IID_IDispatch}) {
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(&outer, *iid, &object));
    EXPECT_EQ(nullptr, object);
  }
  EXPECT_EQ(1, outer.references);
  EXPECT_EQ(0, outer.queries);
  factory.reset();
  EXPECT_EQ(S_OK, CanUnloadNow()) << "a refused aggregate was created";
}

}  // namespace
}  // namespace lyrscan::testing

namespace lyrscan::testing {
namespace {

// The resources the module carries: its type library, its icon and its
// version record.
TEST_F(ModuleTest, ModuleCarriesTypeLibraryIconAndVersion) {
  const HMODULE module = Server::Get().Handle();
  EXPECT_NE(nullptr, FindResourceW(module, MAKEINTRESOURCEW(1), L"TYPELIB"));

#pragma pack(push, 2)
  // Packed to 2 bytes an entry takes 4 + 4 + 4 + 2 = 14 bytes and begins 6 bytes into the group,
  // as in the resource. Natural alignment would move the entries to offset 8.
  struct IconGroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bit_count;
    DWORD bytes;
    WORD id;
  };
  struct IconGroup {
    WORD reserved, type, count;
    IconGroupEntry entries[1];
  };
#pragma pack(pop)
  HRSRC group_resource = FindResourceW(module, MAKEINTRESOURCEW(201), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_NE(nullptr, group_resource);
  const auto* group = static_cast<const IconGroup*>(LockResource(LoadResource(module, group_resource)));
  ASSERT_EQ(1, group->count);
  EXPECT_EQ(32, group->entries[0].width);
  EXPECT_EQ(32, group->entries[0].height);
  EXPECT_EQ(16, group->entries[0].colours);
  EXPECT_EQ(4, group->entries[0].bit_count);
  // LoadIconW gives a shared icon, which is not destroyed by the caller.
  HICON icon = LoadIconW(module, MAKEINTRESOURCEW(201));
  EXPECT_NE(nullptr, icon);

  const std::wstring& path = Server::Get().Path();
  DWORD ignored = 0;
  std::vector<BYTE> version(GetFileVersionInfoSizeW(path.c_str(), &ignored));
  ASSERT_FALSE(version.empty());
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(version.size()), version.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  // `fixed`, like `value` below, points into the `version` buffer and is good only as long as that
  // is.
  ASSERT_TRUE(VerQueryValueW(version.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
  // MAKELONG takes the low word first: (0, 1) is 1.0 and (1, 0) is 0.1, so together the version
  // reads 1.0.0.1.
  EXPECT_EQ(MAKELONG(0, 1), fixed->dwFileVersionMS);
  EXPECT_EQ(MAKELONG(1, 0), fixed->dwFileVersionLS);
  EXPECT_EQ(MAKELONG(0, 1), fixed->dwProductVersionMS);
  EXPECT_EQ(MAKELONG(1, 0), fixed->dwProductVersionLS);
  for (const wchar_t* name : {L"InternalName", L"OriginalFilename"}) {
    wchar_t* value = nullptr;
    // 0409 is US English and 04b0 is 1200, the Unicode code page; the strings must be filed under
    // exactly this pair.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    ASSERT_TRUE(VerQueryValueW(version.data(), query.c_str(), reinterpret_cast<void**>(&value), &size)) << size;
    EXPECT_STREQ(L"lyrscan.dll", value);
  }
}

}  // namespace
}  // namespace lyrscan::testing
