/*
 * Wraps the registry calls and can put whole key trees back as they were. KeyTreeRollback copies
 * the named trees into memory when constructed, so it must exist before the first change to them.
 * Unless it was committed, its destructor deletes each tree that was readable or missing and
 * writes back the copy, if there is one.
 */
#include "registration/registry_key.h"

#include <cwchar>

namespace lyrscan {

LONG CreateKey(HKEY parent, const wchar_t* name, UniqueHkey& key) noexcept {
  return RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, kKeyAccess, nullptr, key.put(), nullptr);
}

LONG OpenKey(HKEY parent, const wchar_t* name, UniqueHkey& key) noexcept {
  return RegOpenKeyExW(parent, name, 0, kKeyAccess, key.put());
}

LONG SetStringValue(HKEY key, const wchar_t* name, const wchar_t* data) noexcept {
  // The size is in bytes and includes the terminator: "kar" takes (3 + 1) * 2 = 8.
  const DWORD size = static_cast<DWORD>((std::wcslen(data) + 1) * sizeof(wchar_t));
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), size);
}

LONG DeleteKeyTree(HKEY parent, const wchar_t* name) noexcept {
  // Each subkey is found and deleted by its own UTF-16 name; the first one
  // that cannot be deleted ends the delete.
  const LONG error = RegDeleteTreeW(parent, name);
  // A tree that is already absent counts as deleted, so deleting twice succeeds.
  return IsAbsence(error) ? ERROR_SUCCESS : error;
}

KeyTreeRollback::KeyTreeRollback(HKEY root, const std::vector<std::wstring>& paths) : root_(root) {
  for (const std::wstring& path : paths) trees_.push_back(Read(root, path));
}

KeyTreeRollback::Tree KeyTreeRollback::Read(HKEY parent, const std::wstring& name) {
  Tree tree;
  tree.name = name;
  UniqueHkey key;
  const LONG error = RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ, key.put());
  if (error != ERROR_SUCCESS) {
    // A missing key is restored by deleting whatever was created since; an unreadable one has
    // unknown contents and must be told apart.
    tree.state = IsAbsence(error) ? Tree::kMissing : Tree::kUnreadable;
    return tree;
  }
  DWORD subkeys = 0, longest_subkey = 0, values = 0, longest_name = 0, largest_data = 0;
  if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, &longest_subkey, nullptr, &values, &longest_name,
                       &largest_data, nullptr, nullptr) != ERROR_SUCCESS) {
    tree.state = Tree::kUnreadable;
    return tree;
  }
  tree.state = Tree::kPresent;
  for (DWORD index = 0; index < values; ++index) {
    // The reported longest name leaves out the terminator, hence the extra character. Both lengths
    // are set anew for each value because the call overwrites them with the actual ones.
    Tree::Value value{std::wstring(longest_name + 1, L'\0'), REG_NONE, std::vector<BYTE>(largest_data)};
    DWORD name_length = longest_name + 1;
    DWORD data_size = largest_data;
    if (RegEnumValueW(key.get(), index, value.name.data(), &name_length, nullptr, &value.type, value.data.data(),
                      &data_size) != ERROR_SUCCESS)
      continue;
    value.name.resize(name_length);
    value.data.resize(data_size);
    tree.values.push_back(std::move(value));
  }
  for (DWORD index = 0; index < subkeys; ++index) {
    std::wstring child(longest_subkey + 1, L'\0');
    DWORD length = longest_subkey + 1;
    if (RegEnumKeyExW(key.get(), index, child.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      continue;
    child.resize(length);
    tree.subkeys.push_back(Read(key.get(), child));
  }
  return tree;
}

void KeyTreeRollback::Write(HKEY parent, const Tree& tree) noexcept {
  if (tree.state != Tree::kPresent) return;
  UniqueHkey key;
  if (CreateKey(parent, tree.name.c_str(), key) != ERROR_SUCCESS) return;
  for (const Tree::Value& value : tree.values)
    RegSetValueExW(key.get(), value.name.c_str(), 0, value.type, value.data.data(),
                   static_cast<DWORD>(value.data.size()));
  for (const Tree& subkey : tree.subkeys) Write(key.get(), subkey);
}

KeyTreeRollback::~KeyTreeRollback() {
  if (committed_) return;
  for (const Tree& tree : trees_) {
    // There is no copy to restore from, so deleting this tree would lose it.
    if (tree.state == Tree::kUnreadable) continue;
    // Deleting first removes keys and values added since the copy, which writing alone would leave
    // behind.
    DeleteKeyTree(root_, tree.name.c_str());
    Write(root_, tree);
  }
}

}  // namespace lyrscan
