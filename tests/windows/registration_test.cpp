// DllRegisterServer and DllUnregisterServer against the registry of the
// build's Wine prefix, with the stand-in registrar in the host's place. Every
// test puts back the keys it may touch as it found them.
#include <windows.h>
#include <ocidl.h>
#include <oleauto.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "com/com_ptr.h"
#include "com/unique_resource.h"
#include "lyrscan_h.h"
#include "registration/search_host_registrar.h"
#include "server.h"
#include "testhost/registrar/registrar_state.h"
#include "watchdog.h"

namespace lyrscan::testing {
namespace {

using testhost::Call;
using testhost::RegistrarBehaviour;

constexpr HRESULT kPathTooLong = static_cast<HRESULT>(0x8007007Au);

std::wstring WideGuid(const GUID& guid) {
  wchar_t text[64];
  StringFromGUID2(guid, text, 64);
  return text;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

const std::wstring kClassId = WideGuid(CLSID_CKarIndexer);
const std::wstring kClassKey = L"CLSID\\" + kClassId;
const std::wstring kTypeLibKey = L"TypeLib\\" + WideGuid(LIBID_lyrscan);
const std::wstring kInterfaceKey = L"Interface\\" + WideGuid(IID_IKarIndexer);
const std::wstring kRegistrarClassKey = L"CLSID\\" + WideGuid(CLSID_ComponentRegistrar);

std::wstring BinFolder() {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

// ---------------------------------------------------------------------------
// The registry: a key's whole subtree taken and put back, and plain reads.

struct RegistryTree {
  bool exists = false;
  struct Value {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
  };
  std::vector<Value> values;
  std::vector<std::pair<std::wstring, RegistryTree>> subkeys;
};

RegistryTree Capture(HKEY root, const std::wstring& path) {
  RegistryTree tree;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return tree;
  tree.exists = true;
  DWORD subkeys = 0, longest_subkey = 0, values = 0, longest_name = 0, largest_data = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &longest_subkey, nullptr, &values, &longest_name,
                   &largest_data, nullptr, nullptr);
  for (DWORD index = 0; index < values; ++index) {
    std::wstring name(longest_name + 1, L'\0');
    std::vector<BYTE> data(largest_data + 1);
    DWORD name_length = longest_name + 1;
    DWORD data_size = largest_data + 1;
    DWORD type = 0;
    if (RegEnumValueW(key, index, name.data(), &name_length, nullptr, &type, data.data(), &data_size) != ERROR_SUCCESS)
      continue;
    name.resize(name_length);
    data.resize(data_size);
    tree.values.push_back({name, type, data});
  }
  std::vector<std::wstring> names;
  for (DWORD index = 0; index < subkeys; ++index) {
    std::wstring name(longest_subkey + 1, L'\0');
    DWORD name_length = longest_subkey + 1;
    if (RegEnumKeyExW(key, index, name.data(), &name_length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      continue;
    name.resize(name_length);
    names.push_back(name);
  }
  RegCloseKey(key);
  for (const std::wstring& name : names) tree.subkeys.emplace_back(name, Capture(root, path + L"\\" + name));
  return tree;
}

void Write(HKEY root, const std::wstring& path, const RegistryTree& tree) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) return;
  for (const RegistryTree::Value& value : tree.values)
    RegSetValueExW(key, value.name.c_str(), 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
  RegCloseKey(key);
  for (const auto& [name, subtree] : tree.subkeys) Write(root, path + L"\\" + name, subtree);
}

// Takes the keys a registration may touch and puts them back on destruction.
class RegistryGuard {
 public:
  RegistryGuard() {
    for (const std::wstring& path : {std::wstring(L"lyrscan.KarIndexer.1"), std::wstring(L"lyrscan.KarIndexer"),
                                     kClassKey, kRegistrarClassKey, kTypeLibKey, kInterfaceKey})
      kept_.push_back({HKEY_CLASSES_ROOT, path, Capture(HKEY_CLASSES_ROOT, path)});
    kept_.push_back(
        {HKEY_CURRENT_USER, L"Software\\lyrscan-testhost", Capture(HKEY_CURRENT_USER, L"Software\\lyrscan-testhost")});
  }
  ~RegistryGuard() {
    for (const Kept& kept : kept_) {
      RegDeleteTreeW(kept.root, kept.path.c_str());
      if (kept.tree.exists) Write(kept.root, kept.path, kept.tree);
    }
  }
  RegistryGuard(const RegistryGuard&) = delete;
  RegistryGuard& operator=(const RegistryGuard&) = delete;

 private:
  struct Kept {
    HKEY root;
    std::wstring path;
    RegistryTree tree;
  };
  std::vector<Kept> kept_;
};

// A key nobody may read is there too.
bool KeyExists(const std::wstring& path, HKEY root = HKEY_CLASSES_ROOT) {
  HKEY key = nullptr;
  const LONG error = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key);
  if (error == ERROR_SUCCESS) RegCloseKey(key);
  return error == ERROR_SUCCESS || error == ERROR_ACCESS_DENIED;
}

// A REG_SZ value read through the narrow functions, as the server writes it;
// "<missing>" or "<bad>" when it is not there or not a counted string.
std::string NarrowValue(const std::wstring& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, Narrow(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<missing>";
  char data[2048];
  DWORD size = sizeof data;
  DWORD type = 0;
  const LONG error = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (error != ERROR_SUCCESS) return "<missing>";
  if (type != REG_SZ || size == 0 || data[size - 1] != '\0' || std::string(data).size() + 1 != size) return "<bad>";
  return data;
}

std::wstring WideValue(const std::wstring& path, const wchar_t* name = nullptr) {
  wchar_t data[2048];
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
    return L"<missing>";
  return data;
}

std::vector<std::wstring> SubkeyNames(const std::wstring& path) {
  std::vector<std::wstring> names;
  for (const auto& [name, tree] : Capture(HKEY_CLASSES_ROOT, path).subkeys) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::wstring> ValueNames(const std::wstring& path) {
  std::vector<std::wstring> names;
  for (const RegistryTree::Value& value : Capture(HKEY_CLASSES_ROOT, path).values) names.push_back(value.name);
  std::sort(names.begin(), names.end());
  return names;
}

void SetValue(const std::wstring& path, const wchar_t* name, const std::wstring& text) {
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CLASSES_ROOT, path.c_str(), name, REG_SZ, text.c_str(),
                                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))));
}

// Which of the server's keys are there: both ProgIDs, the class, the type
// library and its interface.
std::vector<bool> ServerKeys() {
  return {KeyExists(L"lyrscan.KarIndexer.1"), KeyExists(L"lyrscan.KarIndexer"), KeyExists(kClassKey),
          KeyExists(kTypeLibKey), KeyExists(kInterfaceKey)};
}
const std::vector<bool> kAllServerKeys(5, true);
const std::vector<bool> kNoServerKeys(5, false);

// ---------------------------------------------------------------------------
// Modules and the registrar's record.

// A server module loaded for one test, with its two registration exports.
class ServerModule {
 public:
  explicit ServerModule(const std::wstring& path) : module_(LoadLibraryW(path.c_str())) {}
  ~ServerModule() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  ServerModule(const ServerModule&) = delete;
  ServerModule& operator=(const ServerModule&) = delete;

  bool Loaded() const { return module_ != nullptr; }
  HRESULT Register() const { return Call("DllRegisterServer"); }
  HRESULT Unregister() const { return Call("DllUnregisterServer"); }
  std::wstring Path() const {
    std::wstring path(2048, L'\0');
    path.resize(GetModuleFileNameW(module_, path.data(), 2048));
    return path;
  }
  std::string NarrowPath() const {
    std::string path(2048, '\0');
    path.resize(GetModuleFileNameA(module_, path.data(), 2048));
    return path;
  }
  HMODULE Handle() const { return module_; }

 private:
  HRESULT Call(const char* name) const {
    using Export = HRESULT(STDAPICALLTYPE*)();
    const auto function = reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    return function == nullptr ? E_NOTIMPL : function();
  }
  HMODULE module_;
};

std::vector<std::wstring> Operations(const std::vector<Call>& calls) {
  std::vector<std::wstring> operations;
  for (const Call& call : calls) operations.push_back(call.empty() ? L"" : call[0]);
  return operations;
}

// The argument of the first call of `operation`, or "<none>".
std::wstring ArgumentOf(const std::vector<Call>& calls, const wchar_t* operation) {
  for (const Call& call : calls)
    if (call.size() > 1 && call[0] == operation) return call[1];
  return L"<none>";
}

const std::vector<std::wstring> kAcceptedCalls = {testhost::kAddComponent, testhost::kAddFileExtension,
                                                  testhost::kRegistrationReleased, testhost::kRegistrarReleased};

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

// Every test starts with the stand-in registrar registered and accepting,
// and with nothing recorded.
class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ServerModule registrar(BinFolder() + L"hostregistrar.dll");
    ASSERT_TRUE(registrar.Loaded());
    ASSERT_EQ(S_OK, registrar.Register());
    testhost::ClearRegistrarState();
  }

  static void Behave(const RegistrarBehaviour& behaviour) { testhost::WriteBehaviour(behaviour); }

  RegistryGuard guard_;
  const std::wstring server_path_ = BinFolder() + L"lyrscan.dll";
};

// ---------------------------------------------------------------------------
// The server's own entries.

TEST_F(RegistrationTest, WritesTheFourteenEntriesAndRegistersTheTypeLibrary) {
  const ServerModule server(server_path_);
  ASSERT_TRUE(server.Loaded());
  ASSERT_EQ(S_OK, server.Register());

  const std::string module = server.NarrowPath();
  const std::string class_id = Narrow(kClassId);
  const std::string library_id = Narrow(WideGuid(LIBID_lyrscan));
  struct Entry {
    std::wstring key;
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
  for (const Entry& entry : entries)
    EXPECT_EQ(entry.data, NarrowValue(entry.key, entry.value))
        << Narrow(entry.key) << " " << (entry.value ? entry.value : "(default)");

  // Nothing else beneath the class key; Programmable is there with no value.
  EXPECT_EQ((std::vector<std::wstring>{L"InprocServer32", L"ProgID", L"Programmable", L"TypeLib",
                                       L"VersionIndependentProgID"}),
            SubkeyNames(kClassKey));
  EXPECT_EQ((std::vector<std::wstring>{L"", L"AppID"}), ValueNames(kClassKey));
  EXPECT_TRUE(ValueNames(kClassKey + L"\\Programmable").empty());
  EXPECT_EQ((std::vector<std::wstring>{L"", L"ThreadingModel"}), ValueNames(kClassKey + L"\\InprocServer32"));
  EXPECT_TRUE(SubkeyNames(kClassKey + L"\\InprocServer32").empty());
  EXPECT_EQ(module.find('"'), std::string::npos);

  // The type library from the module itself, its help directory the module's folder.
  const std::wstring path = server.Path();
  EXPECT_EQ(path, WideValue(kTypeLibKey + L"\\1.0\\409\\win32"));
  EXPECT_EQ(path.substr(0, path.find_last_of(L'\\') + 1), WideValue(kTypeLibKey + L"\\1.0\\HELPDIR"));
  EXPECT_EQ(WideGuid(LIBID_lyrscan), WideValue(kInterfaceKey + L"\\TypeLib"));
}

TEST_F(RegistrationTest, RegisteringAgainKeepsForeignKeysOfTheProgIdsAndWipesTheClassKey) {
  const ServerModule server(server_path_);
  ASSERT_EQ(S_OK, server.Register());
  for (const std::wstring& key :
       {std::wstring(L"lyrscan.KarIndexer.1"), std::wstring(L"lyrscan.KarIndexer"), kClassKey}) {
    SetValue(key, L"Foreign", L"value");
    SetValue(key + L"\\Foreign\\Deeper", nullptr, L"kept?");
  }
  SetValue(kClassKey + L"\\InprocServer32", nullptr, L"C:\\elsewhere\\other.dll");
  SetValue(kClassKey + L"\\Programmable\\Inside", nullptr, L"stale");

  ASSERT_EQ(S_OK, server.Register());

  for (const std::wstring& key : {std::wstring(L"lyrscan.KarIndexer.1"), std::wstring(L"lyrscan.KarIndexer")}) {
    EXPECT_EQ("value", NarrowValue(key, "Foreign")) << Narrow(key);
    EXPECT_EQ("kept?", NarrowValue(key + L"\\Foreign\\Deeper", nullptr)) << Narrow(key);
    EXPECT_EQ("CKarIndexer Object", NarrowValue(key, nullptr)) << Narrow(key);
  }
  EXPECT_EQ((std::vector<std::wstring>{L"InprocServer32", L"ProgID", L"Programmable", L"TypeLib",
                                       L"VersionIndependentProgID"}),
            SubkeyNames(kClassKey));
  EXPECT_EQ((std::vector<std::wstring>{L"", L"AppID"}), ValueNames(kClassKey));
  EXPECT_TRUE(SubkeyNames(kClassKey + L"\\Programmable").empty());
  EXPECT_EQ(server.NarrowPath(), NarrowValue(kClassKey + L"\\InprocServer32", nullptr));
}

TEST_F(RegistrationTest, UnregisteringRemovesTheServerWithForeignSubkeysAndKeepsClsid) {
  const ServerModule server(server_path_);
  ASSERT_EQ(S_OK, server.Register());
  SetValue(kClassKey + L"\\Foreign\\Deeper\\Deepest", L"x", L"y");
  SetValue(kClassKey + L"\\InprocServer32\\Foreign", nullptr, L"z");
  SetValue(L"lyrscan.KarIndexer\\Foreign", nullptr, L"w");

  EXPECT_EQ(S_OK, server.Unregister());

  EXPECT_EQ(kNoServerKeys, ServerKeys());
  EXPECT_TRUE(KeyExists(L"CLSID"));
  EXPECT_TRUE(KeyExists(kRegistrarClassKey));
  EXPECT_TRUE(testhost::ReadComponents().empty());
}

TEST_F(RegistrationTest, UnregisteringWithoutTheServerKeysStillUnregistersTheTypeLibrary) {
  const ServerModule server(server_path_);
  ASSERT_EQ(S_OK, server.Register());
  for (const std::wstring& key :
       {std::wstring(L"lyrscan.KarIndexer.1"), std::wstring(L"lyrscan.KarIndexer"), kClassKey})
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str()));

  EXPECT_EQ(S_OK, server.Unregister());
  EXPECT_EQ(kNoServerKeys, ServerKeys());
}

TEST_F(RegistrationTest, UnregisteringWhatIsNotThereCreatesNothingAndGivesTheTypeLibraryAnswer) {
  ASSERT_EQ(kNoServerKeys, ServerKeys());
  // What the system says to unregistering a library it does not know.
  const HRESULT expected = UnRegisterTypeLib(LIBID_lyrscan, 1, 0, 0x409, SYS_WIN32);
  const ServerModule server(server_path_);

  EXPECT_EQ(expected, server.Unregister());
  EXPECT_EQ(kNoServerKeys, ServerKeys());
  EXPECT_TRUE(KeyExists(L"CLSID"));
}

// A key that nobody may open for reading or writing: made (if need be) and
// locked for the test, its own access rights put back at the end.
class LockedKey {
 public:
  explicit LockedKey(const std::wstring& path) : path_(path) {
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    DWORD size = static_cast<DWORD>(saved_.size());
    EXPECT_EQ(ERROR_SUCCESS, RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, saved_.data(), &size));
    PSECURITY_DESCRIPTOR deny_all = nullptr;
    EXPECT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;KA;;;WD)", SDDL_REVISION_1, &deny_all, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, deny_all));
    LocalFree(deny_all);
    RegCloseKey(key);
  }
  ~LockedKey() {
    HKEY key = nullptr;  // its owner may still change who has access
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path_.c_str(), 0, WRITE_DAC, &key) != ERROR_SUCCESS) return;
    RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, saved_.data());
    RegCloseKey(key);
  }
  LockedKey(const LockedKey&) = delete;
  LockedKey& operator=(const LockedKey&) = delete;

 private:
  std::wstring path_;
  std::vector<BYTE> saved_ = std::vector<BYTE>(4096);
};

constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005u);

// Every key a registration may change, as sorted lines of path, value name,
// type and data: equal lines, equal registry.
std::vector<std::wstring> Lines(const std::wstring& path, const RegistryTree& tree) {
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
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::wstring> RegistrationState() {
  std::vector<std::wstring> lines;
  for (const std::wstring& path : {std::wstring(L"lyrscan.KarIndexer.1"), std::wstring(L"lyrscan.KarIndexer"),
                                   kClassKey, kTypeLibKey, kInterfaceKey}) {
    const std::vector<std::wstring> tree = Lines(path, Capture(HKEY_CLASSES_ROOT, path));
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
  const ServerModule server(server_path_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.registered_before) {
      ASSERT_EQ(S_OK, server.Register());
    }
    testhost::ClearRegistrarState();
    {
      const LockedKey locked(c.locked);
      const std::vector<std::wstring> before = RegistrationState();
      EXPECT_TRUE(FAILED(server.Register()));
      EXPECT_EQ(before, RegistrationState());
    }
    EXPECT_TRUE(testhost::ReadCalls().empty()) << "the host was contacted";
    for (const std::wstring& key : {std::wstring(L"lyrscan.KarIndexer.1"), std::wstring(L"lyrscan.KarIndexer"),
                                    kClassKey, kTypeLibKey, kInterfaceKey})
      RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
  }
}

// A key that cannot be opened or deleted for a reason other than its absence
// stops the walk, and the type library stays registered.
TEST_F(RegistrationTest, UnregisteringStopsAtAKeyItCannotRemove) {
  const ServerModule server(server_path_);
  for (const wchar_t* locked_key : {L"\\InprocServer32", L"\\Foreign"}) {
    SCOPED_TRACE(Narrow(locked_key));
    ASSERT_EQ(S_OK, server.Register());
    {
      const LockedKey locked(kClassKey + locked_key);
      EXPECT_EQ(kAccessDenied, server.Unregister());
      EXPECT_EQ((std::vector<bool>{false, false, true, true, true}), ServerKeys());
    }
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
  const ServerModule server(server_path_);
  for (const Case& c : cases) {
    const std::wstring foreign = c.parent + L"\\" + c.subkey;
    SCOPED_TRACE(::testing::PrintToString(foreign));
    HRESULT result = E_FAIL;
    ASSERT_TRUE(ReturnsWithin("registering", [&] { result = server.Register(); }));
    ASSERT_EQ(S_OK, result);
    SetValue(foreign, L"x", L"y");

    ASSERT_TRUE(ReturnsWithin("registering again", [&] { result = server.Register(); }));
    EXPECT_EQ(S_OK, result);
    EXPECT_EQ(c.kept_by_registering, KeyExists(foreign));
    EXPECT_EQ(kAllServerKeys, ServerKeys());

    SetValue(foreign, L"x", L"y");
    ASSERT_TRUE(ReturnsWithin("unregistering", [&] { result = server.Unregister(); }));
    EXPECT_EQ(S_OK, result);
    EXPECT_EQ(kNoServerKeys, ServerKeys());
  }
}

// ---------------------------------------------------------------------------
// The component's registration with the host.

TEST_F(RegistrationTest, TheHostReceivesTheComponentItsDescriptionAndTheExtension) {
  const ServerModule server(server_path_);
  ASSERT_EQ(S_OK, server.Register());

  const std::vector<Call> calls = testhost::ReadCalls();
  ASSERT_EQ(kAcceptedCalls, Operations(calls));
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
  for (std::size_t at = 1; at < 37; ++at) {
    if (at == 9 || at == 14 || at == 19 || at == 24)
      EXPECT_EQ(L'-', id[at]) << at;
    else
      EXPECT_TRUE(std::wstring(L"0123456789ABCDEF").find(id[at]) != std::wstring::npos) << at;
  }

  const std::vector<testhost::Component> components = testhost::ReadComponents();
  ASSERT_EQ(1u, components.size());
  EXPECT_EQ(kClassId, components[0].id);
  EXPECT_EQ(std::vector<std::wstring>{L"kar"}, components[0].extensions);
}

struct HostCase {
  const char* name;
  void (*arrange)();
  HRESULT result;
  std::vector<std::wstring> calls;
  bool registered;  // the server's entries are there afterwards
};

void AcceptingHost() {}
void HostAnsweringOne() {
  RegistrarBehaviour behaviour;
  behaviour.success_code = 1;
  testhost::WriteBehaviour(behaviour);
}
// The host's registrar class is not registered at all.
void AbsentHost() {
  const ServerModule registrar(BinFolder() + L"hostregistrar.dll");
  ASSERT_EQ(S_OK, registrar.Unregister());
}
void HostFailingAddComponent() {
  RegistrarBehaviour behaviour;
  behaviour.add_component_failure = E_ACCESSDENIED;
  testhost::WriteBehaviour(behaviour);
}
void HostRefusingKar() {
  RegistrarBehaviour behaviour;
  behaviour.refused_extension = L"kar";
  behaviour.refusal_code = static_cast<HRESULT>(0x80070032u);
  testhost::WriteBehaviour(behaviour);
}
void HostWithoutRegistrationObject() {
  RegistrarBehaviour behaviour;
  behaviour.no_registration = true;
  testhost::WriteBehaviour(behaviour);
}

class HostRegistrationTest : public RegistrationTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostRegistrationTest, RegistersOrLeavesNothingBehind) {
  const HostCase& host = GetParam();
  host.arrange();
  const ServerModule server(server_path_);

  EXPECT_EQ(host.result, server.Register());

  const std::vector<Call> calls = testhost::ReadCalls();
  EXPECT_EQ(host.calls, Operations(calls));
  EXPECT_EQ(host.registered ? kAllServerKeys : kNoServerKeys, ServerKeys());
  if (ArgumentOf(calls, testhost::kRemoveComponent) != L"<none>") {
    EXPECT_EQ(ArgumentOf(calls, testhost::kAddComponent), ArgumentOf(calls, testhost::kRemoveComponent));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostRegistrationTest,
    ::testing::Values(HostCase{"Accepting", AcceptingHost, S_OK, kAcceptedCalls, true},
                      HostCase{"AnsweringOne", HostAnsweringOne, 1, kAcceptedCalls, true},
                      HostCase{"Absent", AbsentHost, REGDB_E_CLASSNOTREG, {}, false},
                      HostCase{"FailingAddComponent",
                               HostFailingAddComponent,
                               E_ACCESSDENIED,
                               {testhost::kAddComponent, testhost::kRegistrationReleased, testhost::kRegistrarReleased},
                               false},
                      HostCase{"RefusingKar",
                               HostRefusingKar,
                               static_cast<HRESULT>(0x80070032u),
                               {testhost::kAddComponent, testhost::kAddFileExtension, testhost::kRemoveComponent,
                                testhost::kRegistrationReleased, testhost::kRegistrarReleased},
                               false},
                      HostCase{"WithoutRegistrationObject",
                               HostWithoutRegistrationObject,
                               E_POINTER,
                               {testhost::kAddComponent, testhost::kRemoveComponent, testhost::kRegistrarReleased},
                               false}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

class HostUnregistrationTest : public RegistrationTest, public ::testing::WithParamInterface<HostCase> {};

// Whatever the host answers, the server's entries go and the result is 0.
TEST_P(HostUnregistrationTest, RemovesTheServerWhateverTheHostSays) {
  const HostCase& host = GetParam();
  const ServerModule server(server_path_);
  ASSERT_EQ(S_OK, server.Register());
  testhost::ClearRegistrarState();
  host.arrange();

  EXPECT_EQ(S_OK, server.Unregister());

  const std::vector<Call> calls = testhost::ReadCalls();
  EXPECT_EQ(host.calls, Operations(calls));
  if (!calls.empty()) {
    EXPECT_EQ(kClassId, ArgumentOf(calls, testhost::kRemoveComponent));
  }
  EXPECT_EQ(kNoServerKeys, ServerKeys());
}

const std::vector<std::wstring> kRemovedCalls = {testhost::kRemoveComponent, testhost::kRegistrarReleased};

void HostFailingRemoveComponent() {
  RegistrarBehaviour behaviour;
  behaviour.remove_component_failure = E_FAIL;
  testhost::WriteBehaviour(behaviour);
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostUnregistrationTest,
                         ::testing::Values(HostCase{"Accepting", AcceptingHost, S_OK, kRemovedCalls, false},
                                           HostCase{"AnsweringOne", HostAnsweringOne, S_OK, kRemovedCalls, false},
                                           HostCase{"Absent", AbsentHost, S_OK, {}, false},
                                           HostCase{"FailingRemoveComponent", HostFailingRemoveComponent, S_OK,
                                                    kRemovedCalls, false}),
                         [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The module's path: the icon text, the path limit and the ".tlb" beside it.

// A copy of lyrscan.dll under a folder of its own, made of nested folders
// when the path is long.
class ServerCopy {
 public:
  ServerCopy(const std::wstring& folder, const std::wstring& source) : path_(folder + L"\\lyrscan.dll") {
    std::wstring made;
    std::size_t at = 0;
    while (at != std::wstring::npos) {
      at = folder.find(L'\\', at + 1);
      made = folder.substr(0, at);
      if (CreateDirectoryW(made.c_str(), nullptr)) folders_.push_back(made);
    }
    copied_ = CopyFileW(source.c_str(), path_.c_str(), TRUE) != FALSE;
  }
  ~ServerCopy() {
    for (const std::wstring& file : extra_files_) DeleteFileW(file.c_str());
    if (copied_) DeleteFileW(path_.c_str());
    for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) RemoveDirectoryW(folder->c_str());
  }
  ServerCopy(const ServerCopy&) = delete;
  ServerCopy& operator=(const ServerCopy&) = delete;

  bool Copied() const { return copied_; }
  const std::wstring& Path() const { return path_; }
  void AddFile(const std::wstring& name, const void* data, DWORD size) {
    const std::wstring file = path_.substr(0, path_.find_last_of(L'\\') + 1) + name;
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    extra_files_.push_back(file);
    DWORD written = 0;
    WriteFile(handle, data, size, &written, nullptr);
    CloseHandle(handle);
    ASSERT_EQ(size, written);
  }

 private:
  std::wstring path_;
  std::vector<std::wstring> folders_;
  std::vector<std::wstring> extra_files_;
  bool copied_ = false;
};

TEST_F(RegistrationTest, TheIconTextIsTheModulePathACommaAndTheIconNumber) {
  if (GetFileAttributesW(L"C:\\Plugins") != INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "C:\\Plugins exists already";
  const ServerCopy copy(L"C:\\Plugins", server_path_);
  ASSERT_TRUE(copy.Copied());
  {
    const ServerModule server(copy.Path());
    ASSERT_TRUE(server.Loaded());
    ASSERT_EQ(S_OK, server.Register());
    EXPECT_EQ("C:\\Plugins\\lyrscan.dll", NarrowValue(kClassKey + L"\\InprocServer32", nullptr));
    const std::vector<testhost::Component> components = testhost::ReadComponents();
    ASSERT_EQ(1u, components.size());
    ASSERT_EQ(3u, components[0].description.size());
    EXPECT_EQ(L"Icon", components[0].description[2].first);
    EXPECT_EQ(L"C:\\Plugins\\lyrscan.dll,201", components[0].description[2].second);
    EXPECT_EQ(S_OK, server.Unregister());
  }
}

// A folder under the temporary folder so long that lyrscan.dll in it has a
// path of exactly `length` characters.
std::wstring FolderForPathLength(std::size_t length) {
  constexpr std::size_t kStep = 101;  // a separator and a name of 100 characters
  const std::wstring file = L"\\lyrscan.dll";
  const std::wstring base = TempFolder().Path() + L"-long";
  const std::size_t needed = length - base.size() - file.size();
  std::wstring folder = base + std::wstring(needed % kStep, L'x');
  for (std::size_t step = 0; step < needed / kStep; ++step) folder += L"\\" + std::wstring(kStep - 1, L'd');
  return folder;
}

TEST_F(RegistrationTest, AModulePathOf260CharactersOrMoreCannotBeRegisteredNorUnregistered) {
  for (const std::size_t length : {259u, 260u, 300u}) {
    SCOPED_TRACE(length);
    const ServerCopy copy(FolderForPathLength(length), server_path_);
    ASSERT_EQ(length, copy.Path().size());
    ASSERT_TRUE(copy.Copied());
    const ServerModule server(copy.Path());
    ASSERT_TRUE(server.Loaded()) << GetLastError();
    ASSERT_EQ(length, server.NarrowPath().size());
    testhost::ClearRegistrarState();

    if (length < 260) {
      EXPECT_EQ(S_OK, server.Register());
      EXPECT_EQ(server.NarrowPath(), NarrowValue(kClassKey + L"\\InprocServer32", nullptr));
      EXPECT_EQ(S_OK, server.Unregister());
      EXPECT_EQ(kNoServerKeys, ServerKeys());
      continue;
    }
    EXPECT_EQ(kPathTooLong, server.Register());
    EXPECT_EQ(kNoServerKeys, ServerKeys());
    EXPECT_TRUE(testhost::ReadCalls().empty()) << "the host was contacted";
    EXPECT_EQ(kPathTooLong, server.Unregister());
  }
}

// The module's type library resource, empty when it has none.
std::vector<BYTE> TypeLibResource(HMODULE module) {
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), L"TYPELIB");
  if (resource == nullptr) return {};
  const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, resource)));
  return std::vector<BYTE>(data, data + SizeofResource(module, resource));
}

TEST_F(RegistrationTest, AModuleWithoutItsTypeLibraryUsesTheTlbBesideIt) {
  // Taken from the built module, which is then let go: a copy of the same
  // name must not find it already loaded.
  const std::vector<BYTE> type_lib = TypeLibResource(ServerModule(server_path_).Handle());
  ASSERT_FALSE(type_lib.empty());

  const TempFolder folder;
  ServerCopy copy(folder.Path() + L"\\untyped", server_path_);
  ASSERT_TRUE(copy.Copied());
  // The copy loses all its resources, the type library among them.
  HANDLE update = BeginUpdateResourceW(copy.Path().c_str(), TRUE);
  ASSERT_NE(nullptr, update);
  ASSERT_TRUE(EndUpdateResourceW(update, FALSE));

  const std::wstring tlb_path = copy.Path().substr(0, copy.Path().size() - 3) + L"tlb";
  {
    const ServerModule server(copy.Path());
    ASSERT_TRUE(server.Loaded());
    ASSERT_TRUE(TypeLibResource(server.Handle()).empty());
    // Neither the module nor a .tlb: the last load's answer, the entries
    // written so far taken back and the host not asked.
    ComPtr<ITypeLib> none;
    const HRESULT missing = LoadTypeLib(tlb_path.c_str(), none.put());
    ASSERT_LT(missing, 0);
    EXPECT_EQ(missing, server.Register());
    EXPECT_EQ(kNoServerKeys, ServerKeys());
    EXPECT_TRUE(testhost::ReadCalls().empty());
  }

  copy.AddFile(L"lyrscan.tlb", type_lib.data(), static_cast<DWORD>(type_lib.size()));
  {
    const ServerModule server(copy.Path());
    ASSERT_EQ(S_OK, server.Register());
    EXPECT_EQ(tlb_path, WideValue(kTypeLibKey + L"\\1.0\\409\\win32"));
    EXPECT_EQ(tlb_path.substr(0, tlb_path.find_last_of(L'\\') + 1), WideValue(kTypeLibKey + L"\\1.0\\HELPDIR"));
    EXPECT_EQ(S_OK, server.Unregister());
    EXPECT_EQ(kNoServerKeys, ServerKeys());
  }
}

// A module in a folder the ANSI code page cannot spell: every entry that
// names its path names it exactly, and the object made from it finds its
// type information.
TEST_F(RegistrationTest, RegistersFromAFolderOfAnyName) {
  const std::wstring folder = TempFolder().Path() + L"-\u041F\u043B\u0430\u0433\u0438\u043D";  // Плагин
  const ServerCopy copy(folder, server_path_);
  ASSERT_TRUE(copy.Copied());
  const ServerModule server(copy.Path());
  ASSERT_TRUE(server.Loaded());
  ASSERT_EQ(copy.Path(), server.Path());

  ASSERT_EQ(S_OK, server.Register());
  EXPECT_EQ(copy.Path(), WideValue(kClassKey + L"\\InprocServer32"));
  EXPECT_EQ(copy.Path(), WideValue(kTypeLibKey + L"\\1.0\\409\\win32"));
  EXPECT_EQ(folder + L"\\", WideValue(kTypeLibKey + L"\\1.0\\HELPDIR"));
  const std::vector<testhost::Component> components = testhost::ReadComponents();
  ASSERT_EQ(1u, components.size());
  ASSERT_EQ(3u, components[0].description.size());
  EXPECT_EQ(copy.Path() + L",201", components[0].description[2].second);
  {
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const auto get_class_object =
        reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(server.Handle(), "DllGetClassObject")));
    ASSERT_NE(nullptr, get_class_object);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(S_OK, get_class_object(CLSID_CKarIndexer, IID_IClassFactory, factory.put_void()));
    ComPtr<IKarIndexer> indexer;
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IKarIndexer, indexer.put_void()));
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(S_OK, indexer->GetTypeInfo(0, 0, info.put())) << "the type library in the module";
    ComPtr<IProvideClassInfo> class_info;
    ASSERT_EQ(S_OK, indexer->QueryInterface(IID_IProvideClassInfo, class_info.put_void()));
    EXPECT_EQ(S_OK, class_info->GetClassInfo(info.put())) << "the registered type library";
  }
  EXPECT_EQ(S_OK, server.Unregister());
  EXPECT_EQ(kNoServerKeys, ServerKeys());
}

// ---------------------------------------------------------------------------
// As a user does it: regsvr32, then the indexer made by class and by ProgID.

std::string JsonText(const std::wstring& text) {
  std::string json = "\"";
  for (const wchar_t c : text) json += c == L'\\' ? std::string("\\\\") : std::string(1, static_cast<char>(c));
  return json + "\"";
}

TEST_F(RegistrationTest, Regsvr32RegistersAndRemovesThePlugIn) {
  ASSERT_EQ(0u, RunProgram(L"regsvr32.exe /s " + Quoted(server_path_)).exit_code);
  EXPECT_EQ(kAllServerKeys, ServerKeys());

  CLSID by_name = GUID_NULL;
  ASSERT_EQ(S_OK, CLSIDFromProgID(L"lyrscan.KarIndexer", &by_name));
  EXPECT_TRUE(IsEqualCLSID(CLSID_CKarIndexer, by_name));
  ASSERT_EQ(S_OK, CLSIDFromProgID(L"lyrscan.KarIndexer.1", &by_name));
  EXPECT_TRUE(IsEqualCLSID(CLSID_CKarIndexer, by_name));
  {
    ComPtr<IKarIndexer> indexer;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_CKarIndexer, nullptr, CLSCTX_INPROC_SERVER, IID_IKarIndexer, indexer.put_void()));
    ComPtr<IProvideClassInfo> class_info;
    ASSERT_EQ(S_OK, indexer->QueryInterface(IID_IProvideClassInfo, class_info.put_void()));
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(S_OK, class_info->GetClassInfo(info.put()));
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(S_OK, info->GetTypeAttr(&attributes));
    EXPECT_TRUE(IsEqualGUID(CLSID_CKarIndexer, attributes->guid));
    EXPECT_EQ(TKIND_COCLASS, attributes->typekind);
    info->ReleaseTypeAttr(attributes);
  }

  // karhost indexes a song with the indexer made by class and by ProgID,
  // and lists the component the host now knows.
  const TempFolder folder;
  const std::wstring song = folder.Write(L"song.kar", KaraokeSong("Twinkle", "Traditional"));
  const std::wstring karhost = Quoted(BinFolder() + L"karhost.exe");
  for (const std::wstring& how : {std::wstring(), std::wstring(L"--progid lyrscan.KarIndexer ")}) {
    const ProgramRun run = RunProgram(karhost + L" " + how + Quoted(song));
    EXPECT_EQ(0u, run.exit_code) << Narrow(how);
    EXPECT_NE(std::string::npos, run.output.find("\"result\":\"0x00000000\"")) << run.output;
  }
  const std::string component = "{\"id\":" + JsonText(kClassId) +
                                ",\"description\":{\"Title\":\"Versefinder\",\"Description\":"
                                "\"Indexes MIDI karaoke files\",\"Icon\":" +
                                JsonText(server_path_ + L",201") + "},\"extensions\":[\"kar\"]}\n";
  EXPECT_EQ(component, RunProgram(karhost + L" --list-components").output);

  ASSERT_EQ(0u, RunProgram(L"regsvr32.exe /s /u " + Quoted(server_path_)).exit_code);
  EXPECT_EQ(kNoServerKeys, ServerKeys());
  EXPECT_NE(S_OK, CLSIDFromProgID(L"lyrscan.KarIndexer", &by_name));
  EXPECT_EQ("", RunProgram(karhost + L" --list-components").output);
}

}  // namespace
}  // namespace lyrscan::testing
