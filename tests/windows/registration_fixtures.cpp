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

std::wstring BinFolder() { return BesideTest(L""); }

const std::wstring kClassId = GuidString(CLSID_CKarIndexer);
const std::wstring kClassKey = testhost::ClassKeyPath(CLSID_CKarIndexer);
const std::wstring kTypeLibKey = L"TypeLib\\" + GuidString(LIBID_lyrscan);
const std::wstring kInterfaceKey = L"Interface\\" + GuidString(IID_IKarIndexer);
const std::wstring kRegistrarClassKey = testhost::ClassKeyPath(CLSID_ComponentRegistrar);

// ---- The registry ----------------------------------------------------------

std::vector<std::pair<HKEY, std::wstring>> ServerRegistryKeys() {
  std::vector<std::pair<HKEY, std::wstring>> keys;
  for (const std::wstring& path : {std::wstring(L"lyrscan.KarIndexer.1"), std::wstring(L"lyrscan.KarIndexer"),
                                   kClassKey, kRegistrarClassKey, kTypeLibKey, kInterfaceKey})
    keys.emplace_back(HKEY_CLASSES_ROOT, path);
  keys.emplace_back(HKEY_CURRENT_USER, L"Software\\lyrscan-testhost");
  return keys;
}

std::string NarrowValue(const std::wstring& path, const char* name) {
  UniqueHkey key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, Narrow(path).c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
    return "<missing>";
  // A value that does not fit makes the query fail and reads as "<missing>".
  char data[2048];
  DWORD size = sizeof data;
  DWORD type = 0;
  if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) != ERROR_SUCCESS)
    return "<missing>";
  // The stored size must count exactly one terminator, at the end. "both" is 5 bytes and passes;
  // "ab", a zero, "c" and a zero are also 5 bytes, but the string ends after 2, and 2 + 1 is not
  // 5.
  if (type != REG_SZ || size == 0 || data[size - 1] != '\0' || std::string(data).size() + 1 != size) return "<bad>";
  return data;
}

std::vector<bool> ServerKeys() {
  return {KeyExists(HKEY_CLASSES_ROOT, L"lyrscan.KarIndexer.1"), KeyExists(HKEY_CLASSES_ROOT, L"lyrscan.KarIndexer"),
          KeyExists(HKEY_CLASSES_ROOT, kClassKey), KeyExists(HKEY_CLASSES_ROOT, kTypeLibKey),
          KeyExists(HKEY_CLASSES_ROOT, kInterfaceKey)};
}
const std::vector<bool> kAllServerKeys(5, true);
const std::vector<bool> kNoServerKeys(5, false);

// ---- Modules ---------------------------------------------------------------

std::string NarrowModulePath(HMODULE module) {
  std::string path(2048, '\0');
  // The call returns the length without the terminator, which trims the buffer to the path; a
  // failure returns 0 and leaves it empty.
  path.resize(GetModuleFileNameA(module, path.data(), 2048));
  return path;
}

ServerCopy::ServerCopy(const std::wstring& folder, const std::wstring& source) : path_(folder + L"\\lyrscan.dll") {
  std::wstring made;
  std::size_t at = 0;
  // Makes each prefix that ends at a separator, then the whole folder. For C:\Plugins these are C:
  // and C:\Plugins. Folders that exist already fail to be created and so are not remembered for
  // removal.
  while (at != std::wstring::npos) {
    at = folder.find(L'\\', at + 1);
    made = folder.substr(0, at);
    if (CreateDirectoryW(made.c_str(), nullptr)) folders_.push_back(made);
  }
  // TRUE refuses to overwrite. A file that was there before leaves `copied_` false, and the
  // destructor does not touch it.
  copied_ = CopyFileW(source.c_str(), path_.c_str(), TRUE) != FALSE;
}

ServerCopy::~ServerCopy() {
  for (const std::wstring& file : extra_files_) DeleteFileW(file.c_str());
  if (copied_) DeleteFileW(path_.c_str());
  // Innermost first, because RemoveDirectoryW removes only empty folders.
  for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) RemoveDirectoryW(folder->c_str());
}

void ServerCopy::AddFile(const std::wstring& name, const void* data, DWORD size) {
  const std::wstring file = path_.substr(0, path_.find_last_of(L'\\') + 1) + name;
  const UniqueFile handle(
      CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(handle);
  // Remembered before the write, so that a file left half written is removed too.
  extra_files_.push_back(file);
  DWORD written = 0;
  WriteFile(handle.get(), data, size, &written, nullptr);
  ASSERT_EQ(size, written);
}

std::wstring FolderForPathLength(std::size_t length) {
  constexpr std::size_t kStep = 101;  // a separator and a name of 100 characters
  const std::wstring file = L"\\lyrscan.dll";
  const std::wstring base = TempFolder().Path() + L"-long";
  // With a base of 30 characters and a length of 260, 260 - 30 - 12 = 218 are needed: 16 as x
  // after the base and 2 steps of 101. The length must be at least that of base and file name
  // together, as the subtraction is unsigned.
  const std::size_t needed = length - base.size() - file.size();
  std::wstring folder = base + std::wstring(needed % kStep, L'x');
  for (std::size_t step = 0; step < needed / kStep; ++step) folder += L"\\" + std::wstring(kStep - 1, L'd');
  return folder;
}

std::vector<BYTE> TypeLibResource(HMODULE module) {
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), L"TYPELIB");
  if (resource == nullptr) return {};
  const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(module, resource)));
  // The bytes are copied, so the result stays good after the module is freed.
  return std::vector<BYTE>(data, data + SizeofResource(module, resource));
}

// ---- The registrar's record ------------------------------------------------

std::vector<std::wstring> Operations(const std::vector<testhost::Call>& calls) {
  std::vector<std::wstring> operations;
  // A call without any parts still gets an empty entry, which keeps the positions equal to those
  // in `calls`.
  for (const testhost::Call& call : calls) operations.push_back(call.empty() ? L"" : call[0]);
  return operations;
}

std::wstring ArgumentOf(const std::vector<testhost::Call>& calls, const wchar_t* operation) {
  for (const testhost::Call& call : calls)
    if (call.size() > 1 && call[0] == operation) return call[1];
  return L"<none>";
}

}  // namespace lyrscan::testing
