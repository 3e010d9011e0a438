#include "registration/server_entries.h"

#include <objbase.h>
#include <oleauto.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "com/boundary.h"
#include "com/com_ptr.h"
#include "com/guid_text.h"
#include "com/module_path.h"
#include "com/registry.h"
#include "com/type_library.h"
#include "lyrscan_h.h"
#include "registration/registry_table.h"

namespace lyrscan {
namespace {

constexpr KeyKind kOrdinary = KeyKind::kOrdinary;
constexpr KeyKind kReplaced = KeyKind::kReplaced;
constexpr KeyKind kNeverRemoved = KeyKind::kNeverRemoved;

constexpr EntryRow kEntries[] = {
    {0, L"lyrscan.KarIndexer.1", nullptr, L"%FriendlyName%", kOrdinary, true},
    {1, L"CLSID", nullptr, L"%CLSID%", kOrdinary, false},
    {0, L"lyrscan.KarIndexer", nullptr, L"%FriendlyName%", kOrdinary, true},
    {1, L"CLSID", nullptr, L"%CLSID%", kOrdinary, false},
    {1, L"CurVer", nullptr, L"lyrscan.KarIndexer.1", kOrdinary, false},
    {0, L"CLSID", nullptr, nullptr, kNeverRemoved, true},
    {1, L"%CLSID%", nullptr, L"%FriendlyName%", kReplaced, true},
    {2, L"ProgID", nullptr, L"lyrscan.KarIndexer.1", kOrdinary, false},
    {2, L"VersionIndependentProgID", nullptr, L"lyrscan.KarIndexer", kOrdinary, false},
    {2, L"Programmable", nullptr, nullptr, kReplaced, false},
    {2, L"InprocServer32", nullptr, L"%Module%", kOrdinary, true},
    {2, nullptr, L"ThreadingModel", L"both", kOrdinary, false},
    {1, nullptr, L"AppID", L"", kOrdinary, false},  // the module declares no application identifier
    {2, L"TypeLib", nullptr, L"%TypeLibraryId%", kOrdinary, false},
};

// The module's path, within the classic limit this module keeps.
HRESULT ServerPath(HMODULE module, std::wstring& path) {
  path = ModuleFilePath(module);
  return path.size() >= kClassicPathCapacity ? kPathTooLong : S_OK;
}

// The entries with their run-time texts.
HRESULT ServerEntries(HMODULE module, std::vector<RegistryEntry>& entries) {
  std::wstring path;
  const HRESULT result = ServerPath(module, path);
  if (result < 0) return result;
  RegistryTexts texts;
  texts.Set(L"FriendlyName", L"CKarIndexer Object");
  texts.Set(L"Module", std::move(path));
  texts.Set(L"TypeLibraryId", GuidString(LIBID_lyrscan));
  texts.Set(L"CLSID", GuidString(CLSID_CKarIndexer));
  AppendEntries(kEntries, texts, entries);
  return S_OK;
}

// Every tree a registration may change: the table's own, and the keys
// RegisterTypeLib writes for the library and its interface.
std::vector<std::wstring> ChangedServerTrees(std::span<const RegistryEntry> entries) {
  std::vector<std::wstring> trees = ChangedTrees(entries);
  trees.push_back(L"TypeLib\\" + GuidString(LIBID_lyrscan));
  trees.push_back(L"Interface\\" + GuidString(IID_IKarIndexer));
  return trees;
}

// The path with its extension (if any) replaced by ".tlb".
std::wstring TypeLibFilePath(const std::wstring& path) {
  const std::size_t base = path.find_last_of(L"\\/:");
  const std::size_t dot = path.rfind(L'.');
  const bool has_extension = dot != std::wstring::npos && (base == std::wstring::npos || dot > base);
  return (has_extension ? path.substr(0, dot) : path) + L".tlb";
}

// Loads the type library from the module, else from the ".tlb" beside it;
// `loaded_path` is the path it came from.
HRESULT LoadServerTypeLib(HMODULE module, ComPtr<ITypeLib>& lib, std::wstring& loaded_path) {
  std::wstring path;
  const HRESULT result = ServerPath(module, path);
  if (result < 0) return result;
  loaded_path = path;
  if (LoadTypeLib(loaded_path.c_str(), lib.put()) >= 0) return S_OK;
  loaded_path = TypeLibFilePath(path);
  return LoadTypeLib(loaded_path.c_str(), lib.put());
}

// The directory of the path with its trailing separator, or empty.
std::wstring HelpDirectory(const std::wstring& path) {
  const std::wstring_view considered = std::wstring_view(path).substr(0, kClassicPathCapacity - 1);
  const std::size_t cut = considered.find_last_of(L"\\/:");
  return cut == std::wstring_view::npos ? std::wstring() : std::wstring(considered.substr(0, cut + 1));
}

HRESULT RegisterServerTypeLib(HMODULE module) {
  ComPtr<ITypeLib> lib;
  std::wstring path;
  const HRESULT result = LoadServerTypeLib(module, lib, path);
  if (result < 0) return result;
  std::wstring help_directory = HelpDirectory(path);
  return RegisterTypeLib(lib.get(), path.data(), help_directory.data());
}

HRESULT UnregisterServerTypeLib(HMODULE module) {
  ComPtr<ITypeLib> lib;
  std::wstring path;
  HRESULT result = LoadServerTypeLib(module, lib, path);
  if (result < 0) return result;
  UniqueTLibAttr attributes(lib);
  result = lib->GetLibAttr(attributes.put());
  if (result < 0) return result;
  return UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum, attributes->lcid,
                           attributes->syskind);
}

}  // namespace

HRESULT RegisterServerEntries(HMODULE module) noexcept try {
  std::vector<RegistryEntry> entries;
  HRESULT result = ServerEntries(module, entries);
  if (result < 0) return result;
  // A registration that fails halfway leaves the registry as it found it:
  // no entry names this module unless all of them do.
  KeyTreeRollback rollback(HKEY_CLASSES_ROOT, ChangedServerTrees(entries));
  result = WriteEntries(HKEY_CLASSES_ROOT, entries);
  if (result >= 0) result = RegisterServerTypeLib(module);
  if (result >= 0) rollback.Commit();
  return result;
}
LYRSCAN_CATCH_RETURN()

HRESULT UnregisterServerEntries(HMODULE module) noexcept try {
  std::vector<RegistryEntry> entries;
  HRESULT result = ServerEntries(module, entries);
  if (result < 0) return result;
  result = RemoveEntries(HKEY_CLASSES_ROOT, entries);
  if (result < 0) return result;
  return UnregisterServerTypeLib(module);
}
LYRSCAN_CATCH_RETURN()

}  // namespace lyrscan
