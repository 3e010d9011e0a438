#include "registration_fixtures.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "lyrscan_h.h"
#include "registration/search_host_registrar.h"
#include "server.h"
#include "testhost/text.h"

namespace lyrscan::testing {

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

std::wstring BinFolder() {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

const std::wstring kClassId = GuidString(CLSID_CKarIndexer);
const std::wstring kClassKey = testhost::ClassKeyPath(CLSID_CKarIndexer);
const std::wstring kTypeLibKey = L"TypeLib\\" + GuidString(LIBID_lyrscan);
const std::wstring kInterfaceKey = L"Interface\\" + GuidString(IID_IKarIndexer);
const std::wstring kRegistrarClassKey = testhost::ClassKeyPath(CLSID_ComponentRegistrar);

// ---- The registry ----------------------------------------------------------

RegistryTree Capture(HKEY root, const std::wstring& path) {
  RegistryTree tree;
  std::vector<std::wstring> names;
  {
    UniqueHkey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return tree;
    tree.exists = true;
    DWORD subkeys = 0, longest_subkey = 0, values = 0, longest_name = 0, largest_data = 0;
    RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, &longest_subkey, nullptr, &values, &longest_name,
                     &largest_data, nullptr, nullptr);
    for (DWORD index = 0; index < values; ++index) {
      std::wstring name(longest_name + 1, L'\0');
      std::vector<BYTE> data(largest_data + 1);
      DWORD name_length = longest_name + 1;
      DWORD data_size = largest_data + 1;
      DWORD type = 0;
      if (RegEnumValueW(key.get(), index, name.data(), &name_length, nullptr, &type, data.data(), &data_size) !=
          ERROR_SUCCESS)
        continue;
      name.resize(name_length);
      data.resize(data_size);
      tree.values.push_back({name, type, data});
    }
    for (DWORD index = 0; index < subkeys; ++index) {
      std::wstring name(longest_subkey + 1, L'\0');
      DWORD name_length = longest_subkey + 1;
      if (RegEnumKeyExW(key.get(), index, name.data(), &name_length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS)
        continue;
      name.resize(name_length);
      names.push_back(name);
    }
  }
  for (const std::wstring& name : names) tree.subkeys.emplace_back(name, Capture(root, path + L"\\" + name));
  return tree;
}

namespace {

void Write(HKEY root, const std::wstring& path, const RegistryTree& tree) {
  {
    UniqueHkey key;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
      return;
    for (const RegistryTree::Value& value : tree.values)
      RegSetValueExW(key.get(), value.name.c_str(), 0, value.type, value.data.data(),
                     static_cast<DWORD>(value.data.size()));
  }
  for (const auto& [name, subtree] : tree.subkeys) Write(root, path + L"\\" + name, subtree);
}

}  // namespace

RegistryGuard::RegistryGuard() {
  for (const std::wstring& path : {std::wstring(L"lyrscan.KarIndexer.1"), std::wstring(L"lyrscan.KarIndexer"),
                                   kClassKey, kRegistrarClassKey, kTypeLibKey, kInterfaceKey})
    kept_.push_back({HKEY_CLASSES_ROOT, path, Capture(HKEY_CLASSES_ROOT, path)});
  kept_.push_back(
      {HKEY_CURRENT_USER, L"Software\\lyrscan-testhost", Capture(HKEY_CURRENT_USER, L"Software\\lyrscan-testhost")});
}

RegistryGuard::~RegistryGuard() {
  for (const Kept& kept : kept_) {
    RegDeleteTreeW(kept.root, kept.path.c_str());
    if (kept.tree.exists) Write(kept.root, kept.path, kept.tree);
  }
}

bool KeyExists(const std::wstring& path, HKEY root) {
  UniqueHkey key;
  const LONG error = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put());
  return error == ERROR_SUCCESS || error == ERROR_ACCESS_DENIED;
}

std::string NarrowValue(const std::wstring& path, const char* name) {
  UniqueHkey key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, Narrow(path).c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
    return "<missing>";
  char data[2048];
  DWORD size = sizeof data;
  DWORD type = 0;
  if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS)
    return "<missing>";
  if (type != REG_SZ || size == 0 || data[size - 1] != '\0' || std::string(data).size() + 1 != size) return "<bad>";
  return data;
}

std::wstring WideValue(const std::wstring& path, const wchar_t* name) {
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

std::vector<bool> ServerKeys() {
  return {KeyExists(L"lyrscan.KarIndexer.1"), KeyExists(L"lyrscan.KarIndexer"), KeyExists(kClassKey),
          KeyExists(kTypeLibKey), KeyExists(kInterfaceKey)};
}
const std::vector<bool> kAllServerKeys(5, true);
const std::vector<bool> kNoServerKeys(5, false);

LockedKey::LockedKey(const std::wstring& path) : path_(path) {
  UniqueHkey key;
  EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                           key.put(), nullptr));
  DWORD size = static_cast<DWORD>(saved_.size());
  EXPECT_EQ(ERROR_SUCCESS, RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, saved_.data(), &size));
  UniqueResource<PSECURITY_DESCRIPTOR, &LocalFree> deny_all;
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;KA;;;WD)", SDDL_REVISION_1, deny_all.put(),
                                                                   nullptr));
  EXPECT_EQ(ERROR_SUCCESS, RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, deny_all.get()));
}

LockedKey::~LockedKey() {
  UniqueHkey key;  // its owner may still change who has access
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path_.c_str(), 0, WRITE_DAC, key.put()) != ERROR_SUCCESS) return;
  RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, saved_.data());
}

// ---- Modules ---------------------------------------------------------------

ServerModule::ServerModule(const std::wstring& path) : module_(LoadLibraryW(path.c_str())) {}

std::wstring ServerModule::Path() const {
  std::wstring path(2048, L'\0');
  path.resize(GetModuleFileNameW(module_.get(), path.data(), 2048));
  return path;
}

std::string ServerModule::NarrowPath() const {
  std::string path(2048, '\0');
  path.resize(GetModuleFileNameA(module_.get(), path.data(), 2048));
  return path;
}

HRESULT ServerModule::CallExport(const char* name) const {
  using Export = HRESULT(STDAPICALLTYPE*)();
  const auto function = reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(module_.get(), name)));
  return function == nullptr ? E_NOTIMPL : function();
}

ServerCopy::ServerCopy(const std::wstring& folder, const std::wstring& source) : path_(folder + L"\\lyrscan.dll") {
  std::wstring made;
  std::size_t at = 0;
  while (at != std::wstring::npos) {
    at = folder.find(L'\\', at + 1);
    made = folder.substr(0, at);
    if (CreateDirectoryW(made.c_str(), nullptr)) folders_.push_back(made);
  }
  copied_ = CopyFileW(source.c_str(), path_.c_str(), TRUE) != FALSE;
}

ServerCopy::~ServerCopy() {
  for (const std::wstring& file : extra_files_) DeleteFileW(file.c_str());
  if (copied_) DeleteFileW(path_.c_str());
  for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) RemoveDirectoryW(folder->c_str());
}

void ServerCopy::AddFile(const std::wstring& name, const void* data, DWORD size) {
  const std::wstring file = path_.substr(0, path_.find_last_of(L'\\') + 1) + name;
  const UniqueFile handle(
      CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(handle);
  extra_files_.push_back(file);
  DWORD written = 0;
  WriteFile(handle.get(), data, size, &written, nullptr);
  ASSERT_EQ(size, written);
}

std::wstring FolderForPathLength(std::size_t length) {
  constexpr std::size_t kStep = 101;  // a separator and a name of 100 characters
  const std::wstring file = L"\\lyrscan.dll";
  const std::wstring base = TempFolder().Path() + L"-long";
  const std::size_t needed = length - base.size() - file.size();
  std::wstring folder = base + std::wstring(needed % kStep, L'x');
  for (std::size_t step = 0; step < needed / kStep; ++step) folder += L"\\" + std::wstring(kStep - 1, L'd');
  return folder;
}

std::vector<BYTE> TypeLibResource(HMODULE module) {
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), L"TYPELIB");
  if (resource == nullptr) return {};
  const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, resource)));
  return std::vector<BYTE>(data, data + SizeofResource(module, resource));
}

// ---- The registrar's record ------------------------------------------------

std::vector<std::wstring> Operations(const std::vector<testhost::Call>& calls) {
  std::vector<std::wstring> operations;
  for (const testhost::Call& call : calls) operations.push_back(call.empty() ? L"" : call[0]);
  return operations;
}

std::wstring ArgumentOf(const std::vector<testhost::Call>& calls, const wchar_t* operation) {
  for (const testhost::Call& call : calls)
    if (call.size() > 1 && call[0] == operation) return call[1];
  return L"<none>";
}

}  // namespace lyrscan::testing
