/*
 * Fills in the texts of constant rows, then walks the resulting entries to create registry keys,
 * to remove them, or to list the trees that writing may change. Each walk goes through the entries
 * once, in order, and keeps one slot per depth, so a key row must come after its parent's row and
 * before its own value rows. Writing goes parent first; removal handles a key only when the walk
 * leaves it, after everything beneath it.
 */
#include "registration/registry_table.h"

#include <algorithm>

#include "com/registry.h"
#include "com/unique_resource.h"
#include "platform/failure.h"

namespace lyrscan {
namespace {

// The lengths are passed along, so the views need no terminating zero. A failed comparison returns
// 0, which is not CSTR_EQUAL, and so counts as different.
bool SameText(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// One more than the greatest depth, so that depth is itself a valid index: depths 0, 1 and 2 give
// 3. No entries give 1.
int Levels(std::span<const RegistryEntry> entries) {
  int deepest = 0;
  for (const RegistryEntry& entry : entries) deepest = std::max(deepest, entry.depth);
  return deepest + 1;
}

const wchar_t* ValueName(const RegistryEntry& entry) {
  return entry.default_value ? nullptr : entry.value_name.c_str();
}

// Whether root\path still names `ours` by its default value.
bool StillNamesUs(HKEY parent, const std::wstring& path, const std::wstring& ours, LONG& error) {
  // A false answer has two meanings that `error` tells apart: ERROR_SUCCESS when the value is
  // missing or different, another code when the read itself failed.
  std::wstring value;
  error = ReadRegistryString(parent, path, nullptr, value);
  if (error == ERROR_SUCCESS) return SameText(value, ours);
  // Another value, of another type or none: not ours to remove.
  if (IsMissingKey(error) || error == ERROR_UNSUPPORTED_TYPE) error = ERROR_SUCCESS;
  return false;
}

// One level of the walk at unregistration: the key open there, if present.
struct OpenLevel {
  const RegistryEntry* entry = nullptr;
  UniqueHkey key;
};

class EntryRemover {
 public:
  EntryRemover(HKEY root, std::span<const RegistryEntry> entries)
      : root_(root), entries_(entries), levels_(static_cast<std::size_t>(Levels(entries))) {}

  HRESULT Run() {
    for (const RegistryEntry& entry : entries_) {
      if (!entry.is_key) continue;  // no value is deleted by itself
      // Leaving comes before opening: when a depth 1 row follows a depth 2 row, the keys at 2 and
      // then 1 are dealt with first, which frees slot 1 for the new key.
      HRESULT result = LeaveLevels(entry.depth);
      if (result < 0) return result;
      if (entry.depth > 0 && !levels_[entry.depth - 1].key) continue;  // beneath a missing key
      OpenLevel& level = levels_[entry.depth];
      level.entry = &entry;
      const LONG error = OpenRegistryKey(Parent(entry.depth), entry.key, kKeyAccess, level.key);
      if (error != ERROR_SUCCESS && !IsMissingKey(error)) return HResultFromWin32(error);
    }
    return LeaveLevels(0);
  }

 private:
  HKEY Parent(int depth) const { return depth == 0 ? root_ : levels_[depth - 1].key.get(); }

  // Closes the levels from the deepest up to `depth`, removing each present
  // key as its kind says.
  HRESULT LeaveLevels(int depth) {
    for (int d = static_cast<int>(levels_.size()) - 1; d >= depth; --d) {
      OpenLevel& level = levels_[d];
      if (!level.key) continue;
      // The handle is closed before the delete, as Windows keeps a deleted key until its last
      // handle is closed. The parent is still open because the loop runs from deep to shallow.
      level.key.reset();
      const LONG error = Remove(Parent(d), *level.entry);
      if (error != ERROR_SUCCESS) return HResultFromWin32(error);
    }
    return S_OK;
  }

  static LONG Remove(HKEY parent, const RegistryEntry& entry) {
    switch (entry.kind) {
      case KeyKind::kNeverRemoved: return ERROR_SUCCESS;
      case KeyKind::kSharedParent: return DeleteRegistryKeyIfEmpty(parent, entry.key);
      case KeyKind::kPointer: {
        LONG error = ERROR_SUCCESS;
        if (!StillNamesUs(parent, entry.key, entry.data, error)) return error;
        UniqueHkey key;
        error = OpenRegistryKey(parent, entry.key, kKeyAccess, key);
        if (error == ERROR_SUCCESS) error = DeleteRegistryValue(key.get(), nullptr);
        key.reset();
        return error == ERROR_SUCCESS ? DeleteRegistryKeyIfEmpty(parent, entry.key) : error;
      }
      case KeyKind::kOrdinary:
      case KeyKind::kReplaced: break;
    }
    // A key without has_subkeys is left in place here and can only go with an ancestor's tree.
    return entry.has_subkeys ? DeleteRegistryTree(parent, entry.key) : ERROR_SUCCESS;
  }

  HKEY root_;
  std::span<const RegistryEntry> entries_;
  std::vector<OpenLevel> levels_;
};

}  // namespace

void RegistryTexts::Set(std::wstring_view name, std::wstring value) {
  for (Text& text : texts_) {
    if (SameText(text.name, name)) {
      text.value = std::move(value);
      return;
    }
  }
  texts_.push_back({std::wstring(name), std::move(value)});
}

std::wstring RegistryTexts::Expand(std::wstring_view pattern) const {
  std::wstring out;
  std::size_t at = 0;
  for (;;) {
    // In "a%X%b" open is 1, close is 3 and the search goes on at 4; with X set to "12" the result
    // is "a12b". Filled-in text is not searched again, and a percent sign without a partner is
    // copied as it stands.
    const std::size_t open = pattern.find(L'%', at);
    const std::size_t close = open == std::wstring_view::npos ? open : pattern.find(L'%', open + 1);
    if (close == std::wstring_view::npos) break;
    out += pattern.substr(at, open - at);
    const std::wstring_view name = pattern.substr(open + 1, close - open - 1);
    const auto known =
        std::find_if(texts_.begin(), texts_.end(), [&](const Text& text) { return SameText(text.name, name); });
    if (known == texts_.end()) throw Failure(E_UNEXPECTED);
    out += known->value;
    at = close + 1;
  }
  out += pattern.substr(at);
  return out;
}

void AppendEntries(std::span<const EntryRow> rows, const RegistryTexts& texts, std::vector<RegistryEntry>& entries) {
  for (const EntryRow& row : rows) {
    RegistryEntry entry;
    entry.depth = row.depth;
    entry.is_key = row.key != nullptr;
    if (entry.is_key) entry.key = texts.Expand(row.key);
    entry.has_data = row.data != nullptr;
    if (entry.has_data) entry.data = texts.Expand(row.data);
    entry.default_value = row.value_name == nullptr;
    if (!entry.default_value) entry.value_name = texts.Expand(row.value_name);
    entry.kind = row.kind;
    entry.has_subkeys = row.has_subkeys;
    entries.push_back(std::move(entry));
  }
}

HRESULT WriteEntries(HKEY root, std::span<const RegistryEntry> entries) {
  std::vector<UniqueHkey> keys(static_cast<std::size_t>(Levels(entries)));  // keys[d]: the open key of depth d
  for (const RegistryEntry& entry : entries) {
    LONG error = ERROR_SUCCESS;
    if (entry.is_key) {
      const HKEY parent = entry.depth == 0 ? root : keys[entry.depth - 1].get();
      if (entry.kind == KeyKind::kReplaced) {
        error = DeleteRegistryTree(parent, entry.key);
        if (error != ERROR_SUCCESS) return HResultFromWin32(error);
      }
      error = CreateRegistryKey(parent, entry.key, keys[entry.depth]);
      if (error != ERROR_SUCCESS) return HResultFromWin32(error);
    }
    if (entry.has_data) {
      // A value row uses the key last opened at its own depth, even after deeper rows: with depths
      // 1, 2, 1 the last value lands on the first row's key.
      error = WriteRegistryString(keys[entry.depth].get(), ValueName(entry), entry.data);
      if (error != ERROR_SUCCESS) return HResultFromWin32(error);
    }
  }
  return S_OK;
}

HRESULT RemoveEntries(HKEY root, std::span<const RegistryEntry> entries) { return EntryRemover(root, entries).Run(); }

std::vector<std::wstring> ChangedTrees(std::span<const RegistryEntry> entries) {
  std::vector<std::wstring> trees;
  const auto levels = static_cast<std::size_t>(Levels(entries));
  std::vector<std::wstring> paths(levels);
  std::vector<bool> kept(levels);  // the key of that depth and all above it stay as others need them
  for (const RegistryEntry& entry : entries) {
    if (!entry.is_key) continue;
    const int depth = entry.depth;
    const bool beneath_kept = depth == 0 || kept[depth - 1];
    paths[depth] = (depth == 0 ? std::wstring() : paths[depth - 1] + L"\\") + entry.key;
    // With a kNeverRemoved key at depth 0, a kReplaced one at 1 and an ordinary one at 2, kept
    // becomes true, false, false. Only the depth 1 path is listed, as its tree already covers
    // depth 2.
    kept[depth] = beneath_kept && (entry.kind == KeyKind::kNeverRemoved || entry.kind == KeyKind::kSharedParent);
    if (beneath_kept && !kept[depth] && std::find(trees.begin(), trees.end(), paths[depth]) == trees.end())
      trees.push_back(paths[depth]);
  }
  return trees;
}

}  // namespace lyrscan
