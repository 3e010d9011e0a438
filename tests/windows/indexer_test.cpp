// The indexer object: its interfaces, the dispatch entry with its checks,
// class information and the type library in the module.
#include <ocidl.h>

#include <cstring>
#include <iterator>

#include "com/type_library.h"
#include "server.h"

namespace lyrscan::testing {
namespace {

using testhost::CEventFactory;

// The indexer is created by a member initializer, so every test starts with a new object that
// exists before SetUp runs.
class IndexerTest : public ServerTest {
 protected:
  // Members are destroyed only after TearDown has returned, so the reference is dropped by hand
  // here. Without that, the indexer would still be held while the base class tears down.
  void TearDown() override {
    indexer_.reset();
    ServerTest::TearDown();
  }
  ComPtr<IKarIndexer> indexer_ = CreateIndexer();
};

TEST_F(IndexerTest, QueryInterfaceAnswersItsTableAndNothingElse) {
  struct Case {
    const char* name;
    const IID* iid;
    HRESULT result;
    bool same_as_indexer;
  };
  // The last column is true where the returned pointer must equal the indexer's own: a dual
  // interface derives from IDispatch and IUnknown, so one vtable serves all three. False means
  // that the pointer is not compared, not that it has to differ.
  const Case cases[] = {
      {"IUnknown", &IID_IUnknown, S_OK, true},
      {"IDispatch", &IID_IDispatch, S_OK, true},
      {"IKarIndexer", &IID_IKarIndexer, S_OK, true},
      {"IProvideClassInfo", &IID_IProvideClassInfo, S_OK, false},
      {"ISupportErrorInfo", &IID_ISupportErrorInfo, S_OK, false},
      {"IClassFactory", &IID_IClassFactory, E_NOINTERFACE, false},
      {"IPersist", &IID_IPersist, E_NOINTERFACE, false},
      {"IConnectionPointContainer", &IID_IConnectionPointContainer, E_NOINTERFACE, false},
      {"IEventFactory", &IID_IEventFactory, E_NOINTERFACE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A non-null marker shows that a refused query writes null to the output instead of leaving it
    // alone.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.result, indexer_->QueryInterface(*c.iid, &object));
    if (FAILED(c.result)) {
      EXPECT_EQ(nullptr, object);
      continue;
    }
    ASSERT_NE(nullptr, object);
    // The cast from void* holds for whichever interface came back, because every COM interface
    // begins with the three IUnknown slots.
    const ComPtr<IUnknown> unknown(static_cast<IUnknown*>(object));
    if (c.same_as_indexer) {
      EXPECT_EQ(static_cast<void*>(indexer_.get()), object);
    }
    // Every interface leads back to the one identity.
    ComPtr<IUnknown> identity;
    // COM defines object identity by the IUnknown pointer, so asking a secondary interface for
    // IUnknown has to give the very pointer the indexer gives.
    ASSERT_EQ(S_OK, unknown.query(IID_IUnknown, identity));
    EXPECT_EQ(static_cast<IUnknown*>(indexer_.get()), identity.get());
  }
  EXPECT_EQ(E_POINTER, indexer_->QueryInterface(IID_IUnknown, nullptr));
}

// S_FALSE is a success code, so the answers are compared exactly; a SUCCEEDED check could not tell
// yes from no.
TEST_F(IndexerTest, SupportsErrorInfoForItsOwnInterfaceOnly) {
  ComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(S_OK, indexer_->QueryInterface(IID_ISupportErrorInfo, support.put_void()));
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IKarIndexer));
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IDispatch));
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IUnknown));
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IEventFactory));
}

// Each name is looked up on its own, so a parameter name resolves without the method name in front
// of it. The method and event_factory both give 1, the path gives 0. Case is ignored, but a
// prefix, a longer name, an inner space and the empty string are all unknown.
TEST_F(IndexerTest, GetIDsOfNamesUsesItsOwnCaseInsensitiveTable) {
  struct Case {
    const wchar_t* name;
    DISPID id;
  };
  const Case cases[] = {
      {L"HandleFile", 1},
      {L"handlefile", 1},
      {L"HANDLEFILE", 1},
      {L"hAnDlEfIlE", 1},
      {L"event_factory", 1},
      {L"EVENT_Factory", 1},
      {L"full_path_to_file", 0},
      {L"Full_Path_To_File", 0},
      {L"Handle", -1},
      {L"HandleFileX", -1},
      {L"", -1},
      {L"Handle File", -1},
      {L"uri", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.name)));
    LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
    // 42 is none of the expected ids, so the later comparison proves that the id is written on
    // failure too, as DISPID_UNKNOWN, which is -1.
    DISPID id = 42;
    EXPECT_EQ(c.id == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK,
              indexer_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    EXPECT_EQ(c.id, id);
  }
  // Several names: each gets its own answer, one unknown name fails the call.
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"HandleFile"), const_cast<LPOLESTR>(L"nope"),
                      const_cast<LPOLESTR>(L"full_path_to_file")};
  DISPID ids[3] = {};
  // The single return code covers all three names, so the caller has to look through the ids to
  // find which one failed: here ids[1] is -1 while ids[0] still carries its answer.
  EXPECT_EQ(DISP_E_UNKNOWNNAME, indexer_->GetIDsOfNames(IID_NULL, names, 3, 0x409, ids));
  EXPECT_EQ(1, ids[0]);
  EXPECT_EQ(DISPID_UNKNOWN, ids[1]);
  EXPECT_EQ(0, ids[2]);
}

// Marks an argument index that Invoke never wrote. These calls pass at most three arguments, so no
// real index can reach it.
constexpr UINT kUntouched = 12345;

// An Invoke with its arguments, which the test keeps to look at afterwards.
struct Call {
  DISPID member = 1;
  std::vector<VARIANT> arguments;  // in Invoke's order: the last is the first parameter
  std::vector<DISPID> named;
  UINT argument_error = kUntouched;
  VARIANT result{};
  UniqueVariant referenced;  // behind a by-reference argument, which VariantClear leaves alone

  // The result starts as the number 7, so a test can tell a result that Invoke emptied, VT_EMPTY,
  // from one it never touched, VT_I4.
  Call() {
    V_VT(&result) = VT_I4;
    V_I4(&result) = 7;
  }
  // The call owns its arguments: clearing frees the strings and gives back the object references.
  // The string behind a by-reference argument lives in its own member, which is destroyed after
  // this body has run.
  ~Call() {
    for (VARIANT& argument : arguments) VariantClear(&argument);
    VariantClear(&result);
  }
  // Takes over whatever the variant owns, since the copy is bitwise and the destructor clears it;
  // the caller must not clear it as well. Chained calls fill the array from index 0, so the
  // factory is added first and the path last for a positional call.
  Call& Raw(VARIANT v) {
    arguments.push_back(v);
    return *this;
  }
  Call& String(const std::wstring& text) {
    VARIANT v;
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocString(text.c_str());
    return Raw(v);
  }
  Call& Number(LONG number) {
    VARIANT v;
    V_VT(&v) = VT_I4;
    V_I4(&v) = number;
    return Raw(v);
  }
  // Objects go with a reference of their own.
  Call& Dispatch(IDispatch* object) {
    VARIANT v;
    V_VT(&v) = VT_DISPATCH;
    V_DISPATCH(&v) = object;
    // Balances the release that VariantClear does in the destructor, so the caller's own reference
    // survives the call.
    object->AddRef();
    return Raw(v);
  }
  Call& Unknown(IUnknown* object) {
    VARIANT v;
    V_VT(&v) = VT_UNKNOWN;
    V_UNKNOWN(&v) = object;
    object->AddRef();
    return Raw(v);
  }
  // A reference to a string the call owns.
  Call& StringReference(const std::wstring& text) {
    V_VT(&referenced.get()) = VT_BSTR;
    V_BSTR(&referenced.get()) = SysAllocString(text.c_str());
    VARIANT v;
    V_VT(&v) = VT_BYREF | VT_BSTR;
    V_BSTRREF(&v) = &V_BSTR(&referenced.get());
    return Raw(v);
  }
  // Passes the vectors' own storage, so the arguments can be examined after the call. The named
  // ids belong to the first entries of the argument array, and the remaining entries are
  // positional, counted from the end.
  HRESULT On(IDispatch* indexer, EXCEPINFO* exception = nullptr) {
    DISPPARAMS parameters{arguments.data(), named.empty() ? nullptr : named.data(), static_cast<UINT>(arguments.size()),
                          static_cast<UINT>(named.size())};
    return indexer->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, &result, exception,
                           &argument_error);
  }
};

// One call the dispatch entry refuses before the request starts.
struct Refusal {
  const char* name;
  DISPID member;
  // Each value becomes one variant in the test's switch. kText is a string put where the factory
  // belongs, and kPathAsObject is the event factory put where the path belongs.
  enum Argument { kFactory, kPath, kText, kPathByReference, kPathAsObject };
  std::vector<Argument> arguments;  // in Invoke's order: the last is the first parameter
  std::vector<DISPID> named;
  HRESULT result;       // S_OK: any failure
  UINT argument_error;  // kUntouched: not set; kAnyIndex: not looked at
  bool result_emptied;  // the call got as far as emptying the result
};
constexpr UINT kAnyIndex = ~0u;

// The song is a valid file and one host serves all the rows, so a single call that slipped through
// to the request would leave an event behind for the check at the end.
TEST_F(IndexerTest, InvokeRefusesBadCallsBeforeTheRequest) {
  using enum Refusal::Argument;
  // The rows pin the order of the checks. More than two arguments fail first, with the result
  // untouched, even for member 2. Then the result is emptied, and only after that do an unknown
  // member, too few arguments and wrong types fail. Error indexes count in Invoke's order, so a
  // bad factory is 0 and a bad path is 1. In the last row the name 0 claims the path for
  // arguments[0], and arguments[1], being positional and last, is the first parameter too.
  const Refusal refusals[] = {
      {"three arguments, on their count before the member",
       1,
       {kFactory, kFactory, kPath},
       {},
       DISP_E_BADPARAMCOUNT,
       kUntouched,
       false},
      {"three arguments for another member",
       2,
       {kFactory, kFactory, kPath},
       {},
       DISP_E_BADPARAMCOUNT,
       kUntouched,
       false},
      {"another member", 2, {kFactory, kPath}, {}, DISP_E_MEMBERNOTFOUND, kUntouched, true},
      {"no argument", 1, {}, {}, DISP_E_BADPARAMCOUNT, kUntouched, true},
      {"one argument", 1, {kPath}, {}, DISP_E_BADPARAMCOUNT, kUntouched, true},
      {"the factory as a string", 1, {kText, kPath}, {}, DISP_E_TYPEMISMATCH, 0, true},
      {"the path by reference to a string", 1, {kFactory, kPathByReference}, {}, DISP_E_TYPEMISMATCH, 1, true},
      {"the path as an object that is no string", 1, {kFactory, kPathAsObject}, {}, DISP_E_TYPEMISMATCH, 1, true},
      {"a named argument outside the parameters", 1, {kFactory, kPath}, {5}, DISP_E_PARAMNOTFOUND, 0, true},
      {"the path by name and again by position", 1, {kPath, kPath}, {0}, S_OK, kAnyIndex, true},
  };
  const ComPtr<CEventFactory> host(CEventFactory::Create());
  const std::wstring song = folder_.Write(L"song.kar", KaraokeSong("Title", "Author"));
  // Without a parameter block there is nothing to count or convert, and the call has to fail even
  // though the result, exception and index pointers are null as well.
  EXPECT_EQ(DISP_E_BADVARTYPE, indexer_->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr));
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    Call call;
    call.member = refusal.member;
    call.named = refusal.named;
    for (const Refusal::Argument argument : refusal.arguments) {
      switch (argument) {
        case kFactory: call.Dispatch(host.get()); break;
        case kPath: call.String(song); break;
        case kText: call.String(L"not a factory"); break;
        case kPathByReference: call.StringReference(song); break;
        case kPathAsObject: call.Unknown(host.get()); break;
      }
    }
    const HRESULT result = call.On(indexer_.get());
    // S_OK stands for a row where the exact code is left open, so any failure passes.
    if (refusal.result == S_OK) {
      EXPECT_TRUE(FAILED(result)) << std::hex << result;
    } else {
      EXPECT_EQ(refusal.result, result);
    }
    if (refusal.argument_error != kAnyIndex) {
      EXPECT_EQ(refusal.argument_error, call.argument_error);
    }
    // VT_I4 is what the constructor of Call put there, so it shows that the refusal came before
    // the result was emptied.
    EXPECT_EQ(refusal.result_emptied ? VT_EMPTY : VT_I4, V_VT(&call.result));
  }
  EXPECT_TRUE(host->Events().empty()) << "a refused call reached the request";
}

// Arguments that need converting, by value and by reference: the request
// gets the converted value, the caller's arguments and what they refer to
// stay exactly as they were.
TEST_F(IndexerTest, InvokeConvertsACopyAndLeavesTheCallersArgumentsAlone) {
  const std::wstring song = folder_.Write(L"song.kar", KaraokeSong("Title", "Author"));
  struct Case {
    const char* name;
    bool path_is_number;     // the path is the number 42, else the song's path as a string
    bool path_by_reference;  // the path goes as VT_BYREF | VT_VARIANT
    bool factory_as_unknown;
    bool factory_by_reference;
    HRESULT result;
  };
  // The number 42 has to become the string "42", which names no existing file; the request
  // therefore starts and fails with 0x80070002. A type mismatch here would mean that the
  // conversion was not tried.
  const Case cases[] = {
      {"the number 42", true, false, false, false, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"the number 42 by reference", true, true, false, false, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"the path by reference", false, true, false, false, S_OK},
      {"the factory as IUnknown", false, false, true, false, S_OK},
      {"the factory as IUnknown by reference", false, false, true, true, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each row lets the event and reference counts below be exact numbers.
    const ComPtr<CEventFactory> host(CEventFactory::Create());
    VARIANT path_value;
    if (c.path_is_number) {
      V_VT(&path_value) = VT_I4;
      V_I4(&path_value) = 42;
    } else {
      V_VT(&path_value) = VT_BSTR;
      V_BSTR(&path_value) = SysAllocString(song.c_str());
    }
    VARIANT factory_value;
    V_VT(&factory_value) = c.factory_as_unknown ? VT_UNKNOWN : VT_DISPATCH;
    // Serves both type tags, since the two pointers share the variant's union and IDispatch
    // derives from IUnknown. No reference is added: the variant borrows the host, so it must not
    // be cleared.
    V_DISPATCH(&factory_value) = host.get();
    // A bitwise copy that shares the string with path_value. Only path_value is cleared at the
    // end, so the string is freed once.
    VARIANT path_argument = path_value;
    if (c.path_by_reference) {
      V_VT(&path_argument) = VT_BYREF | VT_VARIANT;
      V_VARIANTREF(&path_argument) = &path_value;
    }
    VARIANT factory_argument = factory_value;
    if (c.factory_by_reference) {
      V_VT(&factory_argument) = VT_BYREF | VT_VARIANT;
      V_VARIANTREF(&factory_argument) = &factory_value;
    }
    // Whole structures are kept, so a changed type tag, value or pointer shows up. Converting the
    // 42 in place, for example, would turn VT_I4 into VT_BSTR. The last two entries are the
    // variants that by-reference arguments point to.
    const VARIANT before[] = {factory_argument, path_argument, factory_value, path_value};

    VARIANT arguments[] = {factory_argument, path_argument};
    DISPPARAMS parameters{arguments, nullptr, 2, 0};
    UINT argument_error = 12345;
    EXPECT_EQ(c.result, indexer_->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, nullptr,
                                         nullptr, &argument_error));

    const VARIANT after[] = {arguments[0], arguments[1], factory_value, path_value};
    for (size_t i = 0; i < std::size(before); ++i)
      EXPECT_EQ(0, std::memcmp(&before[i], &after[i], sizeof(VARIANT))) << "variant " << i << " was changed";
    if (c.path_is_number) {
      EXPECT_EQ(VT_I4, V_VT(&path_value));
      EXPECT_EQ(42, V_I4(&path_value));
      // The error text comes from opening the file, which proves that the number got past the
      // argument checks.
      EXPECT_EQ(L"Cannot open file", TakeErrorInfo().description) << "the request tried to open \"42\"";
    }
    // Holds for the missing file too: the factory receives one event whether or not the song could
    // be opened.
    EXPECT_EQ(1u, host->Events().size()) << "the request got the converted arguments";
    // The one reference left is the test's own, so whatever the conversion to IDispatch added has
    // been released again.
    EXPECT_EQ(1, host->References()) << "a converted copy kept the factory";
    // A failure of the request itself is not blamed on an argument, so the index stays unwritten
    // even in the rows that return an error.
    EXPECT_EQ(12345u, argument_error);
    VariantClear(&path_value);
  }
}

TEST_F(IndexerTest, InvokeMapsNamedAndReferencedArguments) {
  const std::wstring song = folder_.Write(L"song.kar", KaraokeSong("Title", "Author"));
  struct Case {
    const char* name;
    std::vector<DISPID> named;
    bool path_first;  // the path is arguments[0]
    bool path_by_variant_reference;
  };
  // Named ids pair with the arguments from index 0. With {0, 1} arguments[0] is the path and
  // arguments[1] the factory; {1, 0} is the reverse. DISPID_PROPERTYPUT covers arguments[0] alone,
  // so the factory is taken as the value and the path remains as the first positional parameter.
  const Case cases[] = {
      {"positional", {}, false, false},
      {"both by name, path first", {0, 1}, true, false},
      {"both by name, factory first", {1, 0}, false, false},
      {"factory as the property-put value", {DISPID_PROPERTYPUT}, false, false},
      {"path through a variant reference", {}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ComPtr<CEventFactory> host(CEventFactory::Create());
    UniqueVariant target;  // what a path by variant reference points at
    V_VT(&target.get()) = VT_BSTR;
    V_BSTR(&target.get()) = SysAllocString(song.c_str());
    VARIANT path;
    if (c.path_by_variant_reference) {
      V_VT(&path) = VT_BYREF | VT_VARIANT;
      V_VARIANTREF(&path) = &target.get();
    } else {
      // Ownership of the string moves to the argument, and Call frees it. In the by-reference row
      // it stays with target, which is declared before the call and so outlives it.
      path = target.release();
    }
    Call call;  // clears a reference without touching what it points at
    if (c.path_first) {
      call.Raw(path).Dispatch(host.get());
    } else {
      call.Dispatch(host.get()).Raw(path);
    }
    call.named = c.named;
    EXPECT_EQ(S_OK, call.On(indexer_.get()));
    // HandleFile has no return value for a script, so success leaves the result empty instead of
    // keeping the initial 7.
    EXPECT_EQ(VT_EMPTY, V_VT(&call.result));
    EXPECT_EQ(1u, host->Events().size());
  }
}

// A dispatch call often reports a method's failure as DISP_E_EXCEPTION with a filled EXCEPINFO.
// Here the request's own HRESULT comes back, and the message travels through the thread's error
// info instead.
TEST_F(IndexerTest, InvokeReturnsTheRequestsCodeItself) {
  const std::wstring text = folder_.Write(L"text.kar", std::string("no song here"));
  const ComPtr<CEventFactory> host(CEventFactory::Create());
  EXCEPINFO exception{};
  // Arbitrary markers: finding them unchanged after the failed call proves that the record was not
  // written, not even cleared.
  exception.scode = 0x1234;
  exception.wCode = 77;
  Call call;
  call.Dispatch(host.get()).String(text);
  EXPECT_EQ(E_ABORT, call.On(indexer_.get(), &exception));
  EXPECT_EQ(0x1234, exception.scode) << "the exception record was filled";
  EXPECT_EQ(77, exception.wCode);
  EXPECT_EQ(nullptr, exception.bstrDescription);
  EXPECT_EQ(VT_EMPTY, V_VT(&call.result));
  EXPECT_EQ(L"This file contains no lyrics", TakeErrorInfo().description);
}

TEST_F(IndexerTest, TypeInformationComesFromTheModule) {
  UINT count = 7;
  EXPECT_EQ(S_OK, indexer_->GetTypeInfoCount(&count));
  EXPECT_EQ(1u, count);
  EXPECT_EQ(E_POINTER, indexer_->GetTypeInfoCount(nullptr));
  ComPtr<ITypeInfo> info;
  // The count is 1, so 0 is the single valid index and 1 is already out of range.
  EXPECT_EQ(DISP_E_BADINDEX, indexer_->GetTypeInfo(1, 0, info.put()));
  EXPECT_EQ(E_POINTER, indexer_->GetTypeInfo(0, 0, nullptr));

  // Nothing is registered in these tests: the information is the module's.
  ASSERT_EQ(S_OK, indexer_->GetTypeInfo(0, 0x407, info.put()));
  {
    UniqueTypeAttr attributes(info);
    ASSERT_EQ(S_OK, info->GetTypeAttr(attributes.put()));
    EXPECT_TRUE(IsEqualGUID(IID_IKarIndexer, attributes->guid));
    EXPECT_EQ(TKIND_DISPATCH, attributes->typekind);
    // The mask picks out the flags that matter here, so further flags in the library do not fail
    // the test.
    EXPECT_EQ(TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE,
              attributes->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE));
    EXPECT_EQ(0, attributes->wMajorVerNum);
    EXPECT_EQ(0, attributes->wMinorVerNum);
  }

  // The method as the type library describes it.
  LPOLESTR names[] = {const_cast<LPOLESTR>(L"HandleFile"), const_cast<LPOLESTR>(L"full_path_to_file"),
                      const_cast<LPOLESTR>(L"event_factory")};
  MEMBERID ids[3] = {};
  // ITypeInfo reads the first name as the member and the rest as that member's parameters. The 1
  // for HandleFile is therefore its member id, while the 1 for event_factory is its position,
  // matching the ids from the object's own table.
  ASSERT_EQ(S_OK, info->GetIDsOfNames(names, 3, ids));
  EXPECT_EQ(1, ids[0]);
  EXPECT_EQ(0, ids[1]);
  EXPECT_EQ(1, ids[2]);

  // The vtable side: IDispatch's seven slots and HandleFile in the eighth.
  HREFTYPE vtable_reference = 0;
  ComPtr<ITypeInfo> vtable;
  // For a dual interface, index -1 asks for the other half of the pair: from the dispatch view to
  // the description of the vtable interface.
  ASSERT_EQ(S_OK, info->GetRefTypeOfImplType(-1, &vtable_reference));
  ASSERT_EQ(S_OK, info->GetRefTypeInfo(vtable_reference, vtable.put()));
  {
    UniqueTypeAttr attributes(vtable);
    ASSERT_EQ(S_OK, vtable->GetTypeAttr(attributes.put()));
    EXPECT_EQ(TKIND_INTERFACE, attributes->typekind);
    constexpr WORD kDual = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
    EXPECT_EQ(kDual, attributes->wTypeFlags & kDual);
    // Eight slots of four bytes each, as the module is 32-bit.
    EXPECT_EQ(32, attributes->cbSizeVft);
  }
  UniqueFuncDesc function(vtable);
  // Index 0 is HandleFile because the vtable view lists the interface's own functions, without
  // those inherited from IDispatch.
  ASSERT_EQ(S_OK, vtable->GetFuncDesc(0, function.put()));
  EXPECT_EQ(1, function->memid);
  EXPECT_EQ(INVOKE_FUNC, function->invkind);
  EXPECT_EQ(CC_STDCALL, function->callconv);
  // Seven inherited slots of four bytes come first, so the eighth starts at byte 28. Early-bound
  // callers jump through this offset, so it has to match the real vtable.
  EXPECT_EQ(28, function->oVft);
  // A fatal check, because the lines below index the parameter array.
  ASSERT_EQ(2, function->cParams);
  EXPECT_EQ(0, function->cParamsOpt);
  EXPECT_EQ(VT_BSTR, function->lprgelemdescParam[0].tdesc.vt);
  EXPECT_EQ(VT_DISPATCH, function->lprgelemdescParam[1].tdesc.vt);
  EXPECT_EQ(VT_HRESULT, function->elemdescFunc.tdesc.vt);

  // Its library and the class.
  ComPtr<ITypeLib> library;
  UINT index = 0;
  ASSERT_EQ(S_OK, info->GetContainingTypeLib(library.put(), &index));
  UniqueTLibAttr library_attributes(library);
  ASSERT_EQ(S_OK, library->GetLibAttr(library_attributes.put()));
  EXPECT_TRUE(IsEqualGUID(LIBID_lyrscan, library_attributes->guid));
  EXPECT_EQ(1, library_attributes->wMajorVerNum);
  EXPECT_EQ(0, library_attributes->wMinorVerNum);
  EXPECT_EQ(0x409u, library_attributes->lcid);
  EXPECT_EQ(SYS_WIN32, library_attributes->syskind);
  // Only the loader's own mark of a library read from a file.
  EXPECT_EQ(0, library_attributes->wLibFlags & ~LIBFLAG_FHASDISKIMAGE);
  UniqueBstr name;
  UniqueBstr help;
  // Index -1 asks for the documentation of the library itself, not of one of its types.
  ASSERT_EQ(S_OK, library->GetDocumentation(-1, name.put(), help.put(), nullptr, nullptr));
  EXPECT_EQ(L"lyrscan", testhost::BstrText(name.get()));
  EXPECT_EQ(L"lyrscan 1.0 Type Library", testhost::BstrText(help.get()));

  ComPtr<ITypeInfo> coclass;
  ASSERT_EQ(S_OK, library->GetTypeInfoOfGuid(CLSID_CKarIndexer, coclass.put()));
  {
    UniqueTypeAttr attributes(coclass);
    ASSERT_EQ(S_OK, coclass->GetTypeAttr(attributes.put()));
    EXPECT_EQ(TKIND_COCLASS, attributes->typekind);
    EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FCANCREATE);
    EXPECT_EQ(1, attributes->wMajorVerNum);
  }
  INT impl_flags = 0;
  EXPECT_EQ(S_OK, coclass->GetImplTypeFlags(0, &impl_flags));
  // The default flag on the first implemented interface tells clients which one to use when they
  // name only the class.
  EXPECT_TRUE(impl_flags & IMPLTYPEFLAG_FDEFAULT);
  ASSERT_EQ(S_OK, coclass->GetDocumentation(MEMBERID_NIL, name.put(), help.put(), nullptr, nullptr));
  EXPECT_EQ(L"CKarIndexer", testhost::BstrText(name.get()));
  EXPECT_EQ(L"KarIndexer Class", testhost::BstrText(help.get()));
  ASSERT_EQ(S_OK, info->GetDocumentation(MEMBERID_NIL, name.put(), help.put(), nullptr, nullptr));
  EXPECT_EQ(L"IKarIndexer Interface", testhost::BstrText(help.get()));
  ASSERT_EQ(S_OK, info->GetDocumentation(1, name.put(), help.put(), nullptr, nullptr));
  EXPECT_EQ(L"method HandleFile", testhost::BstrText(help.get()));
}

// Unlike GetTypeInfo, which works with nothing registered, GetClassInfo depends on the registered
// library. The test goes through unregistered, registered and a second object in that order,
// because a successful load is kept and would hide the failing case.
TEST_F(IndexerTest, ClassInfoComesFromTheRegisteredLibraryAndIsKept) {
  ComPtr<IProvideClassInfo> provider;
  ASSERT_EQ(S_OK, indexer_->QueryInterface(IID_IProvideClassInfo, provider.put_void()));
  EXPECT_EQ(E_POINTER, provider->GetClassInfo(nullptr));

  // The return code is ignored: the library may not be registered at all, and the test needs just
  // the unregistered state.
  UnRegisterTypeLib(LIBID_lyrscan, 1, 0, 0x409, SYS_WIN32);
  ComPtr<ITypeInfo> info;
  const HRESULT unregistered = provider->GetClassInfo(info.put());
  EXPECT_TRUE(FAILED(unregistered));
  EXPECT_EQ(nullptr, info.get());

  // Registered now: the failed load is tried again, and then kept.
  ComPtr<ITypeLib> library;
  ASSERT_EQ(S_OK, LoadTypeLib(Server::Get().Path().c_str(), library.put()));
  ASSERT_EQ(S_OK, RegisterTypeLib(library.get(), const_cast<LPOLESTR>(Server::Get().Path().c_str()), nullptr));
  ASSERT_EQ(S_OK, provider->GetClassInfo(info.put()));
  ExpectIndexerClassInfo(info);

  ComPtr<ITypeInfo> again;
  // The new indexer is a temporary, and the reference taken by the query keeps it alive past this
  // statement.
  ASSERT_EQ(S_OK, CreateIndexer().get()->QueryInterface(IID_IProvideClassInfo, provider.put_void()));
  ASSERT_EQ(S_OK, provider->GetClassInfo(again.put()));
  // A different object hands out the same pointer, so the information is shared between indexers
  // and not loaded for each. info still holds its reference, which rules out a new object at a
  // reused address.
  EXPECT_EQ(info.get(), again.get());
  EXPECT_EQ(S_OK, UnRegisterTypeLib(LIBID_lyrscan, 1, 0, 0x409, SYS_WIN32));
}

}  // namespace
}  // namespace lyrscan::testing
