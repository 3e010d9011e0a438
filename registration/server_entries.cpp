#include "registration/server_entries.h"

#include <objbase.h>
#include <oleauto.h>

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "com/boundary.h"
#include "com/com_ptr.h"
#include "com/guid_text.h"
#include "com/type_library.h"
#include "lyrscan_h.h"
#include "platform/failure.h"
#include "registration/guid_text.h"
#include "registration/registry_key.h"

namespace lyrscan {
namespace {

enum class KeyKind {
  kOrdinary,      // opened or created; removed at unregistration
  kReplaced,      // deleted with its subkeys first, then created
  kNeverRemoved,  // opened or created; kept at unregistration
};

// One row of the tree. A key row names a key beneath the key of the level
// above it; a value row (no key) writes a named value on the key of its level.
// Texts between percent signs are filled in at run time. The table's own
// texts are plain ASCII; what is filled in (the module's path) may be any
// UTF-16 text, and everything is written as UTF-16.
struct EntryRow {
  int depth;               // 0: directly under HKEY_CLASSES_ROOT
  const char* key;         // null for a value row
  const char* value_name;  // null for the key's default value
  const char* data;        // null when the key has no value
  KeyKind kind;
  bool has_subkeys;  // removed by itself once the rows beneath it are done
};

constexpr KeyKind kOrdinary = KeyKind::kOrdinary;
constexpr KeyKind kReplaced = KeyKind::kReplaced;
constexpr KeyKind kNeverRemoved = KeyKind::kNeverRemoved;

constexpr EntryRow kEntries[] = {
    {0, "lyrscan.KarIndexer.1", nullptr, "%FriendlyName%", kOrdinary, true},
    {1, "CLSID", nullptr, "%CLSID%", kOrdinary, false},
    {0, "lyrscan.KarIndexer", nullptr, "%FriendlyName%", kOrdinary, true},
    {1, "CLSID", nullptr, "%CLSID%", kOrdinary, false},
    {1, "CurVer", nullptr, "lyrscan.KarIndexer.1", kOrdinary, false},
    {0, "CLSID", nullptr, nullptr, kNeverRemoved, true},
    {1, "%CLSID%", nullptr, "%FriendlyName%", kReplaced, true},
    {2, "ProgID", nullptr, "lyrscan.KarIndexer.1", kOrdinary, false},
    {2, "VersionIndependentProgID", nullptr, "lyrscan.KarIndexer", kOrdinary, false},
    {2, "Programmable", nullptr, nullptr, kReplaced, false},
    {2, "%MODULETYPE%", nullptr, "%Module%", kOrdinary, true},
    {2, nullptr, "ThreadingModel", "both", kOrdinary, false},
    {1, nullptr, "AppID", "%APPID%", kOrdinary, false},
    {2, "TypeLib", nullptr, "%MODULEGUID%", kOrdinary, false},
};
constexpr int kMaxDepth = 3;

struct RunTimeText {
  std::string_view name;
  std::wstring value;
};

class RunTimeTexts {
 public:
  HRESULT Compute(HMODULE module) {
    HRESULT result = ModulePath(module, Text("Module"));
    if (result < 0) return result;
    result = ClsidText(LIBID_lyrscan, Text("MODULEGUID"));
    if (result < 0) return result;
    Text("CLSID") = GuidString(CLSID_CKarIndexer);
    return S_OK;
  }

  // The template with every %name% replaced by its text.
  std::wstring Expand(std::string_view pattern) const {
    std::wstring out;
    std::size_t at = 0;
    for (;;) {
      const std::size_t open = pattern.find('%', at);
      const std::size_t close = open == std::string_view::npos ? open : pattern.find('%', open + 1);
      if (close == std::string_view::npos) break;
      AppendAscii(out, pattern.substr(at, open - at));
      out += Text(pattern.substr(open + 1, close - open - 1));
      at = close + 1;
    }
    AppendAscii(out, pattern.substr(at));
    return out;
  }

 private:
  // Names are compared without regard to case.
  std::size_t Index(std::string_view name) const {
    for (std::size_t index = 0; index < std::size(texts_); ++index) {
      const std::string_view known = texts_[index].name;
      if (known.size() == name.size() &&
          CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, known.data(), static_cast<int>(known.size()), name.data(),
                         static_cast<int>(name.size())) == CSTR_EQUAL)
        return index;
    }
    throw Failure(E_UNEXPECTED);  // a row names a text that does not exist
  }
  std::wstring& Text(std::string_view name) { return texts_[Index(name)].value; }
  const std::wstring& Text(std::string_view name) const { return texts_[Index(name)].value; }

  static void AppendAscii(std::wstring& out, std::string_view text) { out.append(text.begin(), text.end()); }

  RunTimeText texts_[6] = {
      {"FriendlyName", L"CKarIndexer Object"},
      {"Module", {}},
      {"MODULEGUID", {}},
      {"MODULETYPE", L"InprocServer32"},
      {"APPID", {}},  // the module declares no application identifier
      {"CLSID", {}},
  };
};

HKEY ParentKey(const UniqueHkey (&keys)[kMaxDepth], int depth) {
  return depth == 0 ? HKEY_CLASSES_ROOT : keys[depth - 1].get();
}

HRESULT WriteEntries(const RunTimeTexts& texts) {
  UniqueHkey keys[kMaxDepth];  // keys[d]: the open key of depth d
  for (const EntryRow& row : kEntries) {
    LONG error = ERROR_SUCCESS;
    if (row.key != nullptr) {
      const std::wstring name = texts.Expand(row.key);
      const HKEY parent = ParentKey(keys, row.depth);
      if (row.kind == KeyKind::kReplaced) {
        error = DeleteKeyTree(parent, name.c_str());
        if (error != ERROR_SUCCESS) return HResultFromWin32(error);
      }
      error = CreateKey(parent, name.c_str(), keys[row.depth]);
      if (error != ERROR_SUCCESS) return HResultFromWin32(error);
    }
    if (row.data != nullptr) {
      const std::wstring value_name = row.value_name ? texts.Expand(row.value_name) : std::wstring();
      error = SetStringValue(keys[row.depth].get(), row.value_name ? value_name.c_str() : nullptr,
                             texts.Expand(row.data).c_str());
      if (error != ERROR_SUCCESS) return HResultFromWin32(error);
    }
  }
  return S_OK;
}

// Every tree a registration may change: the removable keys nearest the root
// of the table, and the keys RegisterTypeLib writes for the library and its
// interface.
std::vector<std::wstring> ChangedTrees(const RunTimeTexts& texts) {
  std::vector<std::wstring> trees;
  std::wstring paths[kMaxDepth];
  bool kept[kMaxDepth] = {};  // the key of that depth and all above it are never removed
  for (const EntryRow& row : kEntries) {
    if (row.key == nullptr) continue;
    const bool beneath_kept = row.depth == 0 || kept[row.depth - 1];
    paths[row.depth] = (row.depth == 0 ? std::wstring() : paths[row.depth - 1] + L"\\") + texts.Expand(row.key);
    kept[row.depth] = beneath_kept && row.kind == KeyKind::kNeverRemoved;
    if (beneath_kept && !kept[row.depth]) trees.push_back(paths[row.depth]);
  }
  trees.push_back(L"TypeLib\\" + GuidString(LIBID_lyrscan));
  trees.push_back(L"Interface\\" + GuidString(IID_IKarIndexer));
  return trees;
}

// One level of the walk at unregistration: the key open there, if present.
struct OpenLevel {
  const EntryRow* row = nullptr;
  std::wstring name;
  UniqueHkey key;
};

class EntryRemover {
 public:
  explicit EntryRemover(const RunTimeTexts& texts) : texts_(texts) {}

  HRESULT Run() {
    for (const EntryRow& row : kEntries) {
      if (row.key == nullptr) continue;  // no value is deleted by itself
      HRESULT result = LeaveLevels(row.depth);
      if (result < 0) return result;
      if (row.depth > 0 && !levels_[row.depth - 1].key) continue;  // beneath a missing key
      OpenLevel& level = levels_[row.depth];
      level.row = &row;
      level.name = texts_.Expand(row.key);
      const LONG error = OpenKey(Parent(row.depth), level.name.c_str(), level.key);
      if (error != ERROR_SUCCESS && !IsAbsence(error)) return HResultFromWin32(error);
    }
    return LeaveLevels(0);
  }

 private:
  HKEY Parent(int depth) const { return depth == 0 ? HKEY_CLASSES_ROOT : levels_[depth - 1].key.get(); }

  // Closes the levels from the deepest up to `depth`, deleting each present
  // key that has subkeys in the tree and may be removed.
  HRESULT LeaveLevels(int depth) {
    for (int d = kMaxDepth - 1; d >= depth; --d) {
      OpenLevel& level = levels_[d];
      if (!level.key) continue;
      level.key.reset();
      if (!level.row->has_subkeys || level.row->kind == KeyKind::kNeverRemoved) continue;
      const LONG error = DeleteKeyTree(Parent(d), level.name.c_str());
      if (error != ERROR_SUCCESS) return HResultFromWin32(error);
    }
    return S_OK;
  }

  const RunTimeTexts& texts_;
  OpenLevel levels_[kMaxDepth];
};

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
  const HRESULT result = ModulePath(module, path);
  if (result < 0) return result;
  loaded_path = path;
  if (LoadTypeLib(loaded_path.c_str(), lib.put()) >= 0) return S_OK;
  loaded_path = TypeLibFilePath(path);
  return LoadTypeLib(loaded_path.c_str(), lib.put());
}

// The directory of the path with its trailing separator, or empty.
std::wstring HelpDirectory(const std::wstring& path) {
  const std::wstring_view considered = std::wstring_view(path).substr(0, kModulePathCapacity - 1);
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
  RunTimeTexts texts;
  HRESULT result = texts.Compute(module);
  if (result < 0) return result;
  // A registration that fails halfway leaves the registry as it found it:
  // no entry names this module unless all of them do.
  KeyTreeRollback rollback(HKEY_CLASSES_ROOT, ChangedTrees(texts));
  result = WriteEntries(texts);
  if (result >= 0) result = RegisterServerTypeLib(module);
  if (result >= 0) rollback.Commit();
  return result;
}
LYRSCAN_CATCH_RETURN()

HRESULT UnregisterServerEntries(HMODULE module) noexcept try {
  RunTimeTexts texts;
  HRESULT result = texts.Compute(module);
  if (result < 0) return result;
  result = EntryRemover(texts).Run();
  if (result < 0) return result;
  return UnregisterServerTypeLib(module);
}
LYRSCAN_CATCH_RETURN()

}  // namespace lyrscan
