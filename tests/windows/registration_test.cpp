// DllRegisterServer and DllUnregisterServer against the registry of the
// build's Wine prefix, with the stand-in registrar in the host's place. Every
// test puts back the keys it may touch as it found them.
#include <windows.h>
#include <ocidl.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "lyrscan_h.h"
#include "registration_fixtures.h"
#include "server.h"
#include "testhost/registrar/registrar_state.h"
#include "watchdog.h"

namespace lyrscan::testing {
namespace {

using testhost::Call;
using testhost::RegistrarBehaviour;

// The HRESULT form of the Win32 error 122, a buffer that is too small.
constexpr HRESULT kPathTooLong = static_cast<HRESULT>(0x8007007Au);

// A registration that goes well makes these four calls in this order; the registration object is
// let go before the registrar that gave it out.
const std::vector<std::wstring> kAcceptedCalls = {testhost::kAddComponent, testhost::kAddFileExtension,
                                                  testhost::kRegistrationReleased, testhost::kRegistrarReleased};

// Every test starts with the stand-in registrar registered and accepting,
// and with nothing recorded.
class RegistrationTest : public ::testing::Test {
 protected:
  // The registrar's module is needed only while it registers itself. Afterwards the server finds
  // it through the registry, as it would find the real host. A failed assertion here keeps the
  // test's body from running.
  void SetUp() override {
    const InprocServer registrar(BinFolder() + L"hostregistrar.dll");
    ASSERT_TRUE(registrar.Loaded());
    ASSERT_EQ(S_OK, registrar.RegisterServer());
    testhost::ClearRegistrarState();
  }

  // As a member it is built before SetUp runs and destroyed after the test, so the registrar's
  // class written by SetUp is covered as well.
  RegistryGuard guard_{ServerRegistryKeys()};
  const std::wstring server_path_ = BinFolder() + L"lyrscan.dll";
};

// ---------------------------------------------------------------------------
// The server's own entries.

TEST_F(RegistrationTest, WritesTheClassAndProgIdEntriesAndRegistersTheTypeLibrary) {
  // The test first checks that each expected value is there, then that the class key holds no
  // others, and last the entries that come from registering the type library.
  const InprocServer server(server_path_);
  ASSERT_TRUE(server.Loaded());
  ASSERT_EQ(S_OK, server.RegisterServer());

  const std::string module = NarrowModulePath(server.Handle());
  const std::string class_id = Narrow(kClassId);
  const std::string library_id = Narrow(GuidString(LIBID_lyrscan));
  struct Entry {
    std::wstring key;
    // Null stands for the key's default value.
    const char* value;
    std::string data;
  };
  const Entry entries[] = {
      {L"lyrscan.KarIndexer.1", nullptr, "CKarIndexer Object"},
      {L"lyrscan.KarIndexer.1\\CLSID", nullptr, class_id},
      {L"lyrscan.KarIndexer", nullptr, "CKarIndexer Object"},
      {L"lyrscan.KarIndexer\\CLSID", nullptr, class_id},
      {L"lyrscan.KarIndexer\\CurVer", nullptr, "lyrscan.KarIndexer.1"},
      {kClassKey, nullptr, "CKarIndexer Object"},
      {kClassKey + L"\\ProgID", nullptr, "lyrscan.KarIndexer.1"},
      {kClassKey + L"\\VersionIndependentProgID", nullptr, "lyrscan.KarIndexer"},
      {kClassKey + L"\\InprocServer32", nullptr, module},
      {kClassKey + L"\\InprocServer32", "ThreadingModel", "both"},
      {kClassKey, "AppID", ""},
      {kClassKey + L"\\TypeLib", nullptr, library_id},
  };
  // An empty AppID differs from an absent one: NarrowValue gives "" for the first and "<missing>"
  // for the second.
  for (const Entry& entry : entries)
    EXPECT_EQ(entry.data, NarrowValue(entry.key, entry.value))
        << Narrow(entry.key) << " " << (entry.value ? entry.value : "(default)");

  // Nothing else beneath the class key; Programmable is there with no value.
  EXPECT_EQ((std::vector<std::wstring>{L"InprocServer32", L"ProgID", L"Programmable", L"TypeLib",
                                       L"VersionIndependentProgID"}),
            SubkeyNames(HKEY_CLASSES_ROOT, kClassKey));
  // The empty name is the default value. Comparing the whole list is what catches an additional
  // value.
  EXPECT_EQ((std::vector<std::wstring>{L"", L"AppID"}), ValueNames(HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_TRUE(ValueNames(HKEY_CLASSES_ROOT, kClassKey + L"\\Programmable").empty());
  EXPECT_EQ((std::vector<std::wstring>{L"", L"ThreadingModel"}),
            ValueNames(HKEY_CLASSES_ROOT, kClassKey + L"\\InprocServer32"));
  EXPECT_TRUE(SubkeyNames(HKEY_CLASSES_ROOT, kClassKey + L"\\InprocServer32").empty());
  // The entry equals this path, so it is also written without quotes around it.
  EXPECT_EQ(module.find('"'), std::string::npos);

  // The type library from the module itself, its help directory the module's folder.
  const std::wstring path = server.Path();
  // The type library is filed under its version 1.0, its language 409 in hexadecimal and its
  // platform.
  EXPECT_EQ(path, RegistryText(HKEY_CLASSES_ROOT, kTypeLibKey + L"\\1.0\\409\\win32"));
  // The + 1 keeps the trailing separator: C:\a\lyrscan.dll gives C:\a\.
  EXPECT_EQ(path.substr(0, path.find_last_of(L'\\') + 1),
            RegistryText(HKEY_CLASSES_ROOT, kTypeLibKey + L"\\1.0\\HELPDIR"));
  EXPECT_EQ(GuidString(LIBID_lyrscan), RegistryText(HKEY_CLASSES_ROOT, kInterfaceKey + L"\\TypeLib"));
}

// The two kinds of key are treated differently. A ProgID key is written over and keeps what others
// put there, while the class key is deleted with all beneath it and built anew. The same foreign
// value and subkey go into all three keys to show it.
TEST_F(RegistrationTest, RegisteringAgainKeepsForeignKeysOfTheProgIdsAndWipesTheClassKey) {
  const InprocServer server(server_path_);
  ASSERT_EQ(S_OK, server.RegisterServer());
  for (const std::wstring& key :
       {std::wstring(L"lyrscan.KarIndexer.1"), std::wstring(L"lyrscan.KarIndexer"), kClassKey}) {
    SetValue(HKEY_CLASSES_ROOT, key, L"Foreign", L"value");
    SetValue(HKEY_CLASSES_ROOT, key + L"\\Foreign\\Deeper", nullptr, L"kept?");
  }
  // Stale data in keys the server itself writes: the wrong module path must be replaced, and the
  // subkey of Programmable must vanish.
  SetValue(HKEY_CLASSES_ROOT, kClassKey + L"\\InprocServer32", nullptr, L"C:\\elsewhere\\other.dll");
  SetValue(HKEY_CLASSES_ROOT, kClassKey + L"\\Programmable\\Inside", nullptr, L"stale");

  ASSERT_EQ(S_OK, server.RegisterServer());

  for (const std::wstring& key : {std::wstring(L"lyrscan.KarIndexer.1"), std::wstring(L"lyrscan.KarIndexer")}) {
    EXPECT_EQ("value", NarrowValue(key, "Foreign")) << Narrow(key);
    EXPECT_EQ("kept?", NarrowValue(key + L"\\Foreign\\Deeper", nullptr)) << Narrow(key);
    EXPECT_EQ("CKarIndexer Object", NarrowValue(key, nullptr)) << Narrow(key);
  }
  // The exact list proves that Foreign is gone and that the server's own five subkeys are back.
  EXPECT_EQ((std::vector<std::wstring>{L"InprocServer32", L"ProgID", L"Programmable", L"TypeLib",
                                       L"VersionIndependentProgID"}),
            SubkeyNames(HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_EQ((std::vector<std::wstring>{L"", L"AppID"}), ValueNames(HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_TRUE(SubkeyNames(HKEY_CLASSES_ROOT, kClassKey + L"\\Programmable").empty());
  EXPECT_EQ(NarrowModulePath(server.Handle()), NarrowValue(kClassKey + L"\\InprocServer32", nullptr));
}

TEST_F(RegistrationTest, UnregisteringRemovesTheServerWithForeignSubkeysAndKeepsClsid) {
  const InprocServer server(server_path_);
  ASSERT_EQ(S_OK, server.RegisterServer());
  // Nested several levels deep and also beneath one of the server's own subkeys, so that a removal
  // that handles one level only would fail.
  SetValue(HKEY_CLASSES_ROOT, kClassKey + L"\\Foreign\\Deeper\\Deepest", L"x", L"y");
  SetValue(HKEY_CLASSES_ROOT, kClassKey + L"\\InprocServer32\\Foreign", nullptr, L"z");
  SetValue(HKEY_CLASSES_ROOT, L"lyrscan.KarIndexer\\Foreign", nullptr, L"w");

  EXPECT_EQ(S_OK, server.UnregisterServer());

  EXPECT_EQ(kNoServerKeys, ServerKeys());
  // The class key's parent is shared by every class on the system. The registrar's class, a
  // neighbour beneath it, shows that its other children stay as well.
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kRegistrarClassKey));
  EXPECT_TRUE(testhost::ReadComponents().empty());
}

// Only the type library and its interface are left when the server is asked to unregister. An
// absent key must count as already removed and must not end the work before the type library's
// turn.
TEST_F(RegistrationTest, UnregisteringWithoutTheServerKeysStillUnregistersTheTypeLibrary) {
  const InprocServer server(server_path_);
  ASSERT_EQ(S_OK, server.RegisterServer());
  for (const std::wstring& key :
       {std::wstring(L"lyrscan.KarIndexer.1"), std::wstring(L"lyrscan.KarIndexer"), kClassKey})
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str()));

  EXPECT_EQ(S_OK, server.UnregisterServer());
  EXPECT_EQ(kNoServerKeys, ServerKeys());
}

TEST_F(RegistrationTest, UnregisteringWhatIsNotThereCreatesNothingAndGivesTheTypeLibraryAnswer) {
  // Without this the comparison below would prove nothing: leftovers of an earlier registration
  // would change the system's answer.
  ASSERT_EQ(kNoServerKeys, ServerKeys());
  // What the system says to unregistering a library it does not know.
  const HRESULT expected = UnRegisterTypeLib(LIBID_lyrscan, 1, 0, 0x409, SYS_WIN32);
  const InprocServer server(server_path_);

  // The server's answer must be the system's own for this library, compared as a value obtained at
  // run time and not as a fixed code.
  EXPECT_EQ(expected, server.UnregisterServer());
  EXPECT_EQ(kNoServerKeys, ServerKeys());
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
}

// The HRESULT form of the Win32 error 5, which is E_ACCESSDENIED.
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005u);

// Every key a registration may change, as sorted lines of path, value name,
// type and data: equal lines, equal registry.
std::vector<std::wstring> Lines(const std::wstring& path, const RegistryTree& tree) {
  // A key that exists gives a line with its path even when it is empty, and an absent key gives
  // none, so the two differ. A REG_DWORD x holding 1 under the key K becomes "K|x|4|1 0 0 0 ".
  std::vector<std::wstring> lines;
  if (!tree.exists) return lines;
  lines.push_back(path);
  for (const RegistryTree::Value& value : tree.values) {
    std::wstring line = path + L"|" + value.name + L"|" + std::to_wstring(value.type) + L"|";
    for (const BYTE byte : value.data) line += std::to_wstring(byte) + L" ";
    lines.push_back(line);
  }
  for (const auto& [name, subtree] : tree.subkeys) {
    const std::vector<std::wstring> below = Lines(path + L"\\" + name, subtree);
    lines.insert(lines.end(), below.begin(), below.end());
  }
  // Sorting makes the result independent of the order in which values and subkeys were captured.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Covers the five keys that ServerKeys looks at, but with all their contents, so a changed value
// shows as well as a missing key.
std::vector<std::wstring> RegistrationState() {
  std::vector<std::wstring> lines;
  for (const std::wstring& path : {std::wstring(L"lyrscan.KarIndexer.1"), std::wstring(L"lyrscan.KarIndexer"),
                                   kClassKey, kTypeLibKey, kInterfaceKey}) {
    const std::vector<std::wstring> tree = Lines(path, CaptureKey(HKEY_CLASSES_ROOT, path));
    lines.insert(lines.end(), tree.begin(), tree.end());
  }
  return lines;
}

// A registration that fails, over nothing or over a working registration,
// takes back all it wrote and puts back what it replaced: no entry is left
// that names the module, and the host is not asked.
TEST_F(RegistrationTest, AFailedRegistrationLeavesTheRegistryAsItFoundIt) {
  struct Case {
    const char* name;
    std::wstring locked;  // a key nobody may open, made if need be
    bool registered_before;
  };
  const Case cases[] = {
      {"a ProgID it cannot write", L"lyrscan.KarIndexer.1", false},
      {"a ProgID it cannot write, over a registration", L"lyrscan.KarIndexer", true},
      {"a foreign key beneath the class key it cannot delete", kClassKey + L"\\Locked", false},
      {"a foreign key beneath the class key it cannot delete, over a registration", kClassKey + L"\\Locked", true},
  };
  const InprocServer server(server_path_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.registered_before) {
      ASSERT_EQ(S_OK, server.RegisterServer());
    }
    // Drops the calls of the registration just made, if any. What is recorded from here on belongs
    // to the attempt that fails.
    testhost::ClearRegistrarState();
    {
      // The lock is taken before the first snapshot, because it may have to make the key. Both
      // snapshots then contain that key, and a difference can only come from the registration.
      const LockedKey locked(HKEY_CLASSES_ROOT, c.locked);
      const std::vector<std::wstring> before = RegistrationState();
      // Any failure code will do here; what counts is the state left behind.
      EXPECT_TRUE(FAILED(server.RegisterServer()));
      EXPECT_EQ(before, RegistrationState());
    }
    EXPECT_TRUE(testhost::ReadCalls().empty()) << "the host was contacted";
    // The guard acts only when the test ends, so each case clears the keys for the next one. This
    // stands outside the block above because the lock must be gone before its key can be deleted.
    for (const std::wstring& key : {std::wstring(L"lyrscan.KarIndexer.1"), std::wstring(L"lyrscan.KarIndexer"),
                                    kClassKey, kTypeLibKey, kInterfaceKey})
      RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  }
}

// A key that cannot be opened or deleted for a reason other than its absence
// stops the walk, and the type library stays registered.
TEST_F(RegistrationTest, UnregisteringStopsAtAKeyItCannotRemove) {
  const InprocServer server(server_path_);
  // One locked key is the server's own and one is foreign. Both lie beneath the class key, so the
  // walk must stop at the same place for either.
  for (const wchar_t* locked_key : {L"\\InprocServer32", L"\\Foreign"}) {
    SCOPED_TRACE(Narrow(locked_key));
    ASSERT_EQ(S_OK, server.RegisterServer());
    {
      const LockedKey locked(HKEY_CLASSES_ROOT, kClassKey + locked_key);
      EXPECT_EQ(kAccessDenied, server.UnregisterServer());
      // Shows the order of removal: both ProgIDs are already gone, the class key could not be
      // removed, and the type library and its interface, which come later, are untouched.
      EXPECT_EQ((std::vector<bool>{false, false, true, true, true}), ServerKeys());
    }
    // Removes the rest of the class key with the foreign subkey in it, now that the lock is
    // released. The next round registers everything afresh.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kClassKey.c_str());
  }
}

// Foreign subkeys whose names the ANSI code page cannot spell, beneath the
// server's keys: registering again and unregistering deal with them as with
// any other foreign key, at once.
TEST_F(RegistrationTest, ForeignSubkeysOfAnyNameGoWithTheirParent) {
  struct Case {
    std::wstring parent;
    std::wstring subkey;
    bool kept_by_registering;  // beneath a ProgID, which registering keeps
  };
  const Case cases[] = {
      {L"lyrscan.KarIndexer", L"\u6B4C", true},                         // 歌
      {L"lyrscan.KarIndexer.1", L"\u00E9\u0439\\\u6B4C", true},         // éй\歌
      {kClassKey, L"\U0001F3A4", false},                                // 🎤
      {kClassKey + L"\\InprocServer32", L"\u6B4C\\\U0001F3A4", false},  // 歌\🎤
  };
  const InprocServer server(server_path_);
  for (const Case& c : cases) {
    const std::wstring foreign = c.parent + L"\\" + c.subkey;
    SCOPED_TRACE(::testing::PrintToString(foreign));
    // Starts as a failure, so that a value left over from nothing cannot pass for success.
    HRESULT result = E_FAIL;
    // The time limit turns a walk that never ends on such a name into a failed test instead of a
    // hanging one.
    ASSERT_TRUE(ReturnsWithin("registering", [&] { result = server.RegisterServer(); }));
    ASSERT_EQ(S_OK, result);
    SetValue(HKEY_CLASSES_ROOT, foreign, L"x", L"y");

    ASSERT_TRUE(ReturnsWithin("registering again", [&] { result = server.RegisterServer(); }));
    EXPECT_EQ(S_OK, result);
    // For the ProgIDs the foreign key must still be there, and for the class key it must be gone:
    // registering writes into the former and wipes the latter.
    EXPECT_EQ(c.kept_by_registering, KeyExists(HKEY_CLASSES_ROOT, foreign));
    EXPECT_EQ(kAllServerKeys, ServerKeys());

    // Planted again because registering removed it in the cases beneath the class key;
    // unregistering must meet it in every case.
    SetValue(HKEY_CLASSES_ROOT, foreign, L"x", L"y");
    ASSERT_TRUE(ReturnsWithin("unregistering", [&] { result = server.UnregisterServer(); }));
    EXPECT_EQ(S_OK, result);
    EXPECT_EQ(kNoServerKeys, ServerKeys());
  }
}

// ---------------------------------------------------------------------------
// The component's registration with the host.

TEST_F(RegistrationTest, TheHostReceivesTheComponentItsDescriptionAndTheExtension) {
  const InprocServer server(server_path_);
  ASSERT_EQ(S_OK, server.RegisterServer());

  const std::vector<Call> calls = testhost::ReadCalls();
  // Has to be an assertion: the lines below index into the calls and must not run when there are
  // fewer of them.
  ASSERT_EQ(kAcceptedCalls, Operations(calls));
  // After the 6 come six strings, which are three pairs of name and value. The icon is given as
  // the module's path, a comma and 201, the number under which the module carries its icon.
  const Call expected_component = {testhost::kAddComponent,
                                   kClassId,
                                   L"0x200C",
                                   L"1",
                                   L"0",
                                   L"6",
                                   L"Title",
                                   L"Versefinder",
                                   L"Description",
                                   L"Indexes MIDI karaoke files",
                                   L"Icon",
                                   server.Path() + L",201"};
  EXPECT_EQ(expected_component, calls[0]);
  EXPECT_EQ((Call{testhost::kAddFileExtension, L"kar"}), calls[1]);

  // The identifier text: braced, upper-case hexadecimal, 38 characters.
  const std::wstring& id = calls[0][1];
  ASSERT_EQ(38u, id.size());
  EXPECT_EQ(L'{', id.front());
  EXPECT_EQ(L'}', id.back());
  // The text has groups of 8, 4, 4, 4 and 12 digits after the brace at 0. The hyphens therefore
  // fall at 9, 14, 19 and 24, and the last group runs from 25 to 36, before the closing brace at
  // 37.
  for (std::size_t at = 1; at < 37; ++at) {
    if (at == 9 || at == 14 || at == 19 || at == 24)
      EXPECT_EQ(L'-', id[at]) << at;
    else
      EXPECT_TRUE(std::wstring(L"0123456789ABCDEF").find(id[at]) != std::wstring::npos) << at;
  }

  // The calls show what was asked; this shows what the registrar holds as a result.
  const std::vector<testhost::Component> components = testhost::ReadComponents();
  ASSERT_EQ(1u, components.size());
  EXPECT_EQ(kClassId, components[0].id);
  EXPECT_EQ(std::vector<std::wstring>{L"kar"}, components[0].extensions);
}

// How the host answers, and what registration must do then.
struct HostCase {
  const char* name;
  RegistrarBehaviour behaviour;
  bool absent;  // the host's registrar class is not registered at all
  // Read by the registration tests only, like `registered`. Unregistering is held to S_OK and to
  // no remaining keys in every case.
  HRESULT result;
  std::vector<std::wstring> calls;
  bool registered;  // the server's entries are there afterwards
};

// Makes the stand-in registrar behave as the case says.
void Arrange(const HostCase& host) {
  testhost::WriteBehaviour(host.behaviour);
  // The registrar removes its own class, so that the server's attempt to create it fails as it
  // would on a system without the host. An assertion that fails here leaves only this function;
  // the test goes on.
  if (host.absent) {
    const InprocServer registrar(BinFolder() + L"hostregistrar.dll");
    ASSERT_EQ(S_OK, registrar.UnregisterServer());
  }
}

class HostRegistrationTest : public RegistrationTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostRegistrationTest, RegistersOrLeavesNothingBehind) {
  const HostCase& host = GetParam();
  // Must come before the server registers, since the case describes how the registrar will answer
  // that very call.
  Arrange(host);
  const InprocServer server(server_path_);

  EXPECT_EQ(host.result, server.RegisterServer());

  const std::vector<Call> calls = testhost::ReadCalls();
  EXPECT_EQ(host.calls, Operations(calls));
  // There is no state in between: the server's keys are either all present or all absent.
  EXPECT_EQ(host.registered ? kAllServerKeys : kNoServerKeys, ServerKeys());
  if (ArgumentOf(calls, testhost::kRemoveComponent) != L"<none>") {
    EXPECT_EQ(ArgumentOf(calls, testhost::kAddComponent), ArgumentOf(calls, testhost::kRemoveComponent));
  }
}

// The expected calls show how far each attempt got. A failed AddComponent leaves nothing to
// withdraw, so RemoveComponent is missing. A refused extension comes after the component was
// added, so it is removed. Without a registration object the component is removed too, but only
// the registrar is released. A success code other than S_OK, here 1, is passed on as the result
// and the entries stay.
const HostCase kRegistrationHosts[] = {
    HostCase{"Accepting", RegistrarBehaviour{}, false, S_OK, kAcceptedCalls, true},
    HostCase{"AnsweringOne", RegistrarBehaviour{.success_code = 1}, false, 1, kAcceptedCalls, true},
    HostCase{"Absent", RegistrarBehaviour{}, true, REGDB_E_CLASSNOTREG, {}, false},
    HostCase{"FailingAddComponent",
             RegistrarBehaviour{.add_component_failure = E_ACCESSDENIED},
             false,
             E_ACCESSDENIED,
             {testhost::kAddComponent, testhost::kRegistrationReleased, testhost::kRegistrarReleased},
             false},
    HostCase{"RefusingKar",
             RegistrarBehaviour{.refused_extension = L"kar", .refusal_code = static_cast<HRESULT>(0x80070032u)},
             false,
             static_cast<HRESULT>(0x80070032u),
             {testhost::kAddComponent, testhost::kAddFileExtension, testhost::kRemoveComponent,
              testhost::kRegistrationReleased, testhost::kRegistrarReleased},
             false},
    HostCase{"WithoutRegistrationObject",
             RegistrarBehaviour{.no_registration = true},
             false,
             E_POINTER,
             {testhost::kAddComponent, testhost::kRemoveComponent, testhost::kRegistrarReleased},
             false}};

// The case's name becomes part of the test's name, where GoogleTest accepts only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Hosts, HostRegistrationTest, ::testing::ValuesIn(kRegistrationHosts),
                         [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

class HostUnregistrationTest : public RegistrationTest, public ::testing::WithParamInterface<HostCase> {};

// Whatever the host answers, the server's entries go and the result is 0.
TEST_P(HostUnregistrationTest, RemovesTheServerWhateverTheHostSays) {
  const HostCase& host = GetParam();
  const InprocServer server(server_path_);
  // The server is registered while the registrar still accepts. Arranging the case first would
  // make this registration fail for an absent host, and there would be nothing to unregister.
  ASSERT_EQ(S_OK, server.RegisterServer());
  // Drops the calls made by registering, so that those read below come from unregistering alone.
  testhost::ClearRegistrarState();
  Arrange(host);

  EXPECT_EQ(S_OK, server.UnregisterServer());

  const std::vector<Call> calls = testhost::ReadCalls();
  EXPECT_EQ(host.calls, Operations(calls));
  // With the host absent no call reaches a registrar, and there is no argument to compare.
  if (!calls.empty()) {
    EXPECT_EQ(kClassId, ArgumentOf(calls, testhost::kRemoveComponent));
  }
  EXPECT_EQ(kNoServerKeys, ServerKeys());
}

// Removing needs the registrar only. No registration object is handed out, so none is released.
const std::vector<std::wstring> kRemovedCalls = {testhost::kRemoveComponent, testhost::kRegistrarReleased};

// The answers differ, but apart from the absent host each case expects the same two calls: a
// failing RemoveComponent is neither repeated nor reported.
const HostCase kUnregistrationHosts[] = {
    HostCase{"Accepting", RegistrarBehaviour{}, false, S_OK, kRemovedCalls, false},
    HostCase{"AnsweringOne", RegistrarBehaviour{.success_code = 1}, false, S_OK, kRemovedCalls, false},
    HostCase{"Absent", RegistrarBehaviour{}, true, S_OK, {}, false},
    HostCase{"FailingRemoveComponent", RegistrarBehaviour{.remove_component_failure = E_FAIL}, false, S_OK,
             kRemovedCalls, false}};

INSTANTIATE_TEST_SUITE_P(Hosts, HostUnregistrationTest, ::testing::ValuesIn(kUnregistrationHosts),
                         [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The module's path: the icon text, the path limit and the ".tlb" beside it.

TEST_F(RegistrationTest, TheIconTextIsTheModulePathACommaAndTheIconNumber) {
  // A folder that is already there belongs to someone else. The test needs this exact path for its
  // expected texts, so it is skipped instead of using another one.
  if (GetFileAttributesW(L"C:\\Plugins") != INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "C:\\Plugins exists already";
  const ServerCopy copy(L"C:\\Plugins", server_path_);
  ASSERT_TRUE(copy.Copied());
  {
    // The server lives in an inner block so that the module is freed before `copy` deletes the
    // file and the folder.
    const InprocServer server(copy.Path());
    ASSERT_TRUE(server.Loaded());
    ASSERT_EQ(S_OK, server.RegisterServer());
    EXPECT_EQ("C:\\Plugins\\lyrscan.dll", NarrowValue(kClassKey + L"\\InprocServer32", nullptr));
    const std::vector<testhost::Component> components = testhost::ReadComponents();
    ASSERT_EQ(1u, components.size());
    // Three pairs are expected, and the icon is the last of them, at index 2.
    ASSERT_EQ(3u, components[0].description.size());
    EXPECT_EQ(L"Icon", components[0].description[2].first);
    EXPECT_EQ(L"C:\\Plugins\\lyrscan.dll,201", components[0].description[2].second);
    EXPECT_EQ(S_OK, server.UnregisterServer());
  }
}

TEST_F(RegistrationTest, AModulePathOf260CharactersOrMoreCannotBeRegisteredNorUnregistered) {
  // With its terminating zero a path of 259 characters fills 260 places, the classic MAX_PATH. 259
  // is the last length that must work and 260 the first that must not; 300 lies well beyond.
  for (const std::size_t length : {259u, 260u, 300u}) {
    SCOPED_TRACE(length);
    const ServerCopy copy(FolderForPathLength(length), server_path_);
    // Checks the helper's arithmetic first, because a path one character off would test the wrong
    // side of the limit.
    ASSERT_EQ(length, copy.Path().size());
    ASSERT_TRUE(copy.Copied());
    const InprocServer server(copy.Path());
    ASSERT_TRUE(server.Loaded()) << GetLastError();
    // The limit concerns the path as the module reads it in narrow form, so that length must agree
    // too.
    ASSERT_EQ(length, NarrowModulePath(server.Handle()).size());
    testhost::ClearRegistrarState();

    if (length < 260) {
      EXPECT_EQ(S_OK, server.RegisterServer());
      EXPECT_EQ(NarrowModulePath(server.Handle()), NarrowValue(kClassKey + L"\\InprocServer32", nullptr));
      EXPECT_EQ(S_OK, server.UnregisterServer());
      EXPECT_EQ(kNoServerKeys, ServerKeys());
      continue;
    }
    EXPECT_EQ(kPathTooLong, server.RegisterServer());
    // The refusal must come before anything is written: neither entries in the registry nor a call
    // to the host.
    EXPECT_EQ(kNoServerKeys, ServerKeys());
    EXPECT_TRUE(testhost::ReadCalls().empty()) << "the host was contacted";
    // Unregistering refuses by the same rule, although there is nothing to remove here.
    EXPECT_EQ(kPathTooLong, server.UnregisterServer());
  }
}

TEST_F(RegistrationTest, AModuleWithoutItsTypeLibraryUsesTheTlbBesideIt) {
  // Taken from the built module, which is then let go: a copy of the same
  // name must not find it already loaded.
  const std::vector<BYTE> type_lib = TypeLibResource(InprocServer(server_path_).Handle());
  ASSERT_FALSE(type_lib.empty());

  const TempFolder folder;
  ServerCopy copy(folder.Path() + L"\\untyped", server_path_);
  ASSERT_TRUE(copy.Copied());
  // The copy loses all its resources, the type library among them.
  HANDLE update = BeginUpdateResourceW(copy.Path().c_str(), TRUE);
  ASSERT_NE(nullptr, update);
  // FALSE writes the change to the file; TRUE would discard it and leave the resources in place.
  ASSERT_TRUE(EndUpdateResourceW(update, FALSE));

  // Replaces the last three characters, dll, by tlb, which gives the same folder and name with the
  // other extension.
  const std::wstring tlb_path = copy.Path().substr(0, copy.Path().size() - 3) + L"tlb";
  {
    const InprocServer server(copy.Path());
    ASSERT_TRUE(server.Loaded());
    // Confirms that the copy really lost its type library; otherwise the server would register
    // from itself and the fallback would go untested.
    ASSERT_TRUE(TypeLibResource(server.Handle()).empty());
    // Neither the module nor a .tlb: the last load's answer, the entries
    // written so far taken back and the host not asked.
    ComPtr<ITypeLib> none;
    const HRESULT missing = LoadTypeLib(tlb_path.c_str(), none.put());
    ASSERT_LT(missing, 0);
    // The system's answer for the absent .tlb is asked for above and compared here, so the test
    // does not depend on a particular code.
    EXPECT_EQ(missing, server.RegisterServer());
    EXPECT_EQ(kNoServerKeys, ServerKeys());
    EXPECT_TRUE(testhost::ReadCalls().empty());
  }

  // Added only now, after the first half has shown the failure without it. The file is removed
  // together with the copy.
  copy.AddFile(L"lyrscan.tlb", type_lib.data(), static_cast<DWORD>(type_lib.size()));
  {
    // The module is loaded anew, and the same registration that failed before must now succeed.
    const InprocServer server(copy.Path());
    ASSERT_EQ(S_OK, server.RegisterServer());
    // The registered path names the .tlb and not the module, since that is where the library was
    // found.
    EXPECT_EQ(tlb_path, RegistryText(HKEY_CLASSES_ROOT, kTypeLibKey + L"\\1.0\\409\\win32"));
    EXPECT_EQ(tlb_path.substr(0, tlb_path.find_last_of(L'\\') + 1),
              RegistryText(HKEY_CLASSES_ROOT, kTypeLibKey + L"\\1.0\\HELPDIR"));
    EXPECT_EQ(S_OK, server.UnregisterServer());
    EXPECT_EQ(kNoServerKeys, ServerKeys());
  }
}

// A module in a folder the ANSI code page cannot spell: every entry that
// names its path names it exactly, and the object made from it finds its
// type information.
TEST_F(RegistrationTest, RegistersFromAFolderOfAnyName) {
  // The name is taken from a temporary object that is gone after this statement. The suffix makes
  // it a different folder, which ServerCopy creates and removes.
  const std::wstring folder = TempFolder().Path() + L"-\u041F\u043B\u0430\u0433\u0438\u043D";  // Плагин
  const ServerCopy copy(folder, server_path_);
  ASSERT_TRUE(copy.Copied());
  const InprocServer server(copy.Path());
  ASSERT_TRUE(server.Loaded());
  ASSERT_EQ(copy.Path(), server.Path());

  ASSERT_EQ(S_OK, server.RegisterServer());
  // Read with the wide functions, because a narrow read could not give back the folder's name.
  EXPECT_EQ(copy.Path(), RegistryText(HKEY_CLASSES_ROOT, kClassKey + L"\\InprocServer32"));
  EXPECT_EQ(copy.Path(), RegistryText(HKEY_CLASSES_ROOT, kTypeLibKey + L"\\1.0\\409\\win32"));
  EXPECT_EQ(folder + L"\\", RegistryText(HKEY_CLASSES_ROOT, kTypeLibKey + L"\\1.0\\HELPDIR"));
  const std::vector<testhost::Component> components = testhost::ReadComponents();
  ASSERT_EQ(1u, components.size());
  ASSERT_EQ(3u, components[0].description.size());
  EXPECT_EQ(copy.Path() + L",201", components[0].description[2].second);
  {
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    // The entry point is taken from this very copy by its handle. Going through Server would test
    // the module beside the test program instead.
    const auto get_class_object =
        reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(server.Handle(), "DllGetClassObject")));
    ASSERT_NE(nullptr, get_class_object);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, get_class_object(CLSID_CKarIndexer, IID_IClassFactory, factory.put_void()));
    ComPtr<IKarIndexer> indexer;
    // The interfaces are declared in this inner block so that they are released while the module
    // is still loaded.
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IKarIndexer, indexer.put_void()));
    ComPtr<ITypeInfo> info;
    // This and GetClassInfo below reach the type information by different ways, and both depend on
    // a path with the folder's name in it.
    EXPECT_EQ(S_OK, indexer->GetTypeInfo(0, 0, info.put())) << "the type library in the module";
    ComPtr<IProvideClassInfo> class_info;
    ASSERT_EQ(S_OK, indexer->QueryInterface(IID_IProvideClassInfo, class_info.put_void()));
    EXPECT_EQ(S_OK, class_info->GetClassInfo(info.put())) << "the registered type library";
  }
  EXPECT_EQ(S_OK, server.UnregisterServer());
  EXPECT_EQ(kNoServerKeys, ServerKeys());
}

// ---------------------------------------------------------------------------
// As a user does it: regsvr32, then the indexer made by class and by ProgID.

std::string JsonText(const std::wstring& text) {
  std::string json = "\"";
  // Doubles backslashes and narrows every other character by a cast. That is enough for
  // identifiers and plain ASCII paths without quotes: C:\a becomes "C:\\a".
  for (const wchar_t c : text) json += c == L'\\' ? std::string("\\\\") : std::string(1, static_cast<char>(c));
  return json + "\"";
}

TEST_F(RegistrationTest, Regsvr32RegistersAndRemovesThePlugIn) {
  // /s keeps regsvr32 from showing a message box, which would wait for a user; the exit code
  // carries the result.
  ASSERT_EQ(0u, RunProgram(L"regsvr32.exe /s " + Quoted(server_path_)).exit_code);
  EXPECT_EQ(kAllServerKeys, ServerKeys());

  CLSID by_name = GUID_NULL;
  ASSERT_EQ(S_OK, CLSIDFromProgID(L"lyrscan.KarIndexer", &by_name));
  EXPECT_TRUE(IsEqualCLSID(CLSID_CKarIndexer, by_name));
  // The versioned name must lead to the same class as the one without a version.
  ASSERT_EQ(S_OK, CLSIDFromProgID(L"lyrscan.KarIndexer.1", &by_name));
  EXPECT_TRUE(IsEqualCLSID(CLSID_CKarIndexer, by_name));
  {
    ComPtr<IKarIndexer> indexer;
    // Goes through the registry and COM as an ordinary client does, without naming the DLL.
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_CKarIndexer, nullptr, CLSCTX_INPROC_SERVER, IID_IKarIndexer, indexer.put_void()));
    ComPtr<IProvideClassInfo> class_info;
    ASSERT_EQ(S_OK, indexer->QueryInterface(IID_IProvideClassInfo, class_info.put_void()));
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(S_OK, class_info->GetClassInfo(info.put()));
    ExpectIndexerClassInfo(info);
  }

  // karhost indexes a song with the indexer made by class and by ProgID,
  // and lists the component the host now knows.
  const TempFolder folder;
  const std::wstring song = folder.Write(L"song.kar", KaraokeSong("Twinkle", "Traditional"));
  const std::wstring karhost = Quoted(BinFolder() + L"karhost.exe");
  // An empty option leaves karhost to create the indexer by its class; the other names the ProgID.
  // The trailing space separates it from the song.
  for (const std::wstring& how : {std::wstring(), std::wstring(L"--progid lyrscan.KarIndexer ")}) {
    const ProgramRun run = RunProgram(karhost + L" " + how + Quoted(song));
    EXPECT_EQ(0u, run.exit_code) << Narrow(how);
    EXPECT_NE(std::string::npos, run.output.find("\"result\":\"0x00000000\"")) << run.output;
  }
  const std::string component = "{\"id\":" + JsonText(kClassId) +
                                ",\"description\":{\"Title\":\"Versefinder\",\"Description\":"
                                "\"Indexes MIDI karaoke files\",\"Icon\":" +
                                JsonText(server_path_ + L",201") + "},\"extensions\":[\"kar\"]}\n";
  // The whole output is compared, so a second component or a differing field would fail the test.
  EXPECT_EQ(component, RunProgram(karhost + L" --list-components").output);

  // /u calls DllUnregisterServer instead of DllRegisterServer.
  ASSERT_EQ(0u, RunProgram(L"regsvr32.exe /s /u " + Quoted(server_path_)).exit_code);
  EXPECT_EQ(kNoServerKeys, ServerKeys());
  EXPECT_NE(S_OK, CLSIDFromProgID(L"lyrscan.KarIndexer", &by_name));
  // Empty output shows that the host has forgotten the component and not just that the server's
  // keys are gone.
  EXPECT_EQ("", RunProgram(karhost + L" --list-components").output);
}

}  // namespace
}  // namespace lyrscan::testing
