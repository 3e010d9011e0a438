/*
 * Wraps the registry calls so that keys close themselves and errors come back as codes, with a key
 * that is already gone counting as success for deletions. On top of these, KeyTreeRollback copies
 * whole key trees into memory when constructed and, unless committed, puts them back when
 * destroyed. It must therefore be constructed before the first change to those keys.
 */
#include "com/registry.h"

namespace lyrscan {

// Opens the key if it exists already, and creates any missing keys along the path too.
LONG CreateRegistryKey(HKEY parent, const std::wstring& path, UniqueHkey& key) noexcept {
  return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kKeyAccess, nullptr, key.put(),
                         nullptr);
}

LONG OpenRegistryKey(HKEY parent, const std::wstring& path, REGSAM access, UniqueHkey& key) noexcept {
  return RegOpenKeyExW(parent, path.c_str(), 0, access, key.put());
}

// False for any failure to open, so a key the caller may not read also counts as absent.
bool RegistryKeyExists(HKEY parent, const std::wstring& path, REGSAM view) noexcept {
  UniqueHkey key;
  return OpenRegistryKey(parent, path, KEY_READ | view, key) == ERROR_SUCCESS;
}

LONG WriteRegistryString(HKEY key, const wchar_t* name, const std::wstring& data) noexcept {
  // The size is in bytes and includes the terminating zero: "ab" takes 6.
  const auto size = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), size);
}

LONG ReadRegistryString(HKEY parent, const std::wstring& path, const wchar_t* name, std::wstring& data, REGSAM view) {
  UniqueHkey key;
  LONG error = OpenRegistryKey(parent, path, KEY_QUERY_VALUE | view, key);
  if (error != ERROR_SUCCESS) return error;
  // Asks for the size, then for the data; the value can change between the two calls, so a buffer
  // that became too small starts both again.
  for (;;) {
    DWORD type = 0;
    DWORD size = 0;
    error = RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &size);
    if (error != ERROR_SUCCESS) return error;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_UNSUPPORTED_TYPE;
    // One character more than the stored data needs, so a value stored without its zero still ends
    // in one.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    DWORD filled = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    error = RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &filled);
    if (error == ERROR_MORE_DATA) continue;  // it grew in between
    if (error != ERROR_SUCCESS) return error;
    // Stored with or without its terminating zero: stop at the first.
    text.resize(filled / sizeof(wchar_t));
    data.assign(text.c_str());
    return ERROR_SUCCESS;
  }
}

std::vector<std::wstring> RegistrySubkeyNames(HKEY parent, const std::wstring& path, REGSAM view) {
  std::vector<std::wstring> names;
  UniqueHkey key;
  if (OpenRegistryKey(parent, path, KEY_READ | view, key) != ERROR_SUCCESS) return names;
  // The longest name is counted without its terminating zero, hence the + 1 for each buffer below.
  DWORD longest = 0;
  if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, &longest, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS)
    return names;
  for (DWORD index = 0;; ++index) {
    std::wstring name(longest + 1, L'\0');
    DWORD length = longest + 1;
    const LONG error = RegEnumKeyExW(key.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (error == ERROR_MORE_DATA) {  // a longer one came in between
      longest = longest * 2 + 256;
      // Stays on the same subkey for the retry. At index 0 this wraps around, and the loop's
      // increment brings it back to 0.
      --index;
      continue;
    }
    if (error != ERROR_SUCCESS) break;
    name.resize(length);
    names.push_back(std::move(name));
  }
  return names;
}

LONG DeleteRegistryTree(HKEY parent, const std::wstring& path) noexcept {
  const LONG error = RegDeleteTreeW(parent, path.c_str());
  return IsMissingKey(error) ? ERROR_SUCCESS : error;
}

// A key that still holds subkeys or values is left in place and reported as success; only a failed
// query or deletion gives an error.
LONG DeleteRegistryKeyIfEmpty(HKEY parent, const std::wstring& path) noexcept {
  UniqueHkey key;
  LONG error = OpenRegistryKey(parent, path, KEY_READ, key);
  if (IsMissingKey(error)) return ERROR_SUCCESS;
  if (error != ERROR_SUCCESS) return error;
  DWORD subkeys = 0;
  DWORD values = 0;
  error = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                           nullptr, nullptr);
  if (error != ERROR_SUCCESS) return error;
  // A deleted key lingers until its last handle is closed, so this one goes first.
  key.reset();
  if (subkeys != 0 || values != 0) return ERROR_SUCCESS;
  error = RegDeleteKeyW(parent, path.c_str());
  return IsMissingKey(error) ? ERROR_SUCCESS : error;
}

LONG DeleteRegistryValue(HKEY key, const wchar_t* name) noexcept {
  const LONG error = RegDeleteValueW(key, name);
  return IsMissingKey(error) ? ERROR_SUCCESS : error;
}

KeyTreeRollback::KeyTreeRollback(HKEY root, const std::vector<std::wstring>& paths) : root_(root) {
  for (const std::wstring& path : paths) {
    Tree tree = Read(root, path);
    if (tree.state == Tree::kMissing) {
      // Notes which parents are missing as well, nearest first, up to the first that exists. For
      // A\B\C with only A present, it records A\B and stops at A.
      for (std::size_t cut = path.rfind(L'\\'); cut != std::wstring::npos && cut > 0;
           cut = path.rfind(L'\\', cut - 1)) {
        std::wstring above = path.substr(0, cut);
        if (RegistryKeyExists(root, above)) break;
        tree.missing_above.push_back(std::move(above));
      }
    }
    trees_.push_back(std::move(tree));
  }
}

// Copies a key with its values and, by recursion, its subkeys. A missing key is told apart from an
// unreadable one because the rollback deletes the first and leaves the second alone.
KeyTreeRollback::Tree KeyTreeRollback::Read(HKEY parent, const std::wstring& name) {
  Tree tree;
  tree.name = name;
  UniqueHkey key;
  const LONG error = OpenRegistryKey(parent, name, KEY_READ, key);
  if (error != ERROR_SUCCESS) {
    tree.state = IsMissingKey(error) ? Tree::kMissing : Tree::kUnreadable;
    return tree;
  }
  DWORD subkeys = 0, longest_subkey = 0, values = 0, longest_name = 0, largest_data = 0;
  if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, &longest_subkey, nullptr, &values, &longest_name,
                       &largest_data, nullptr, nullptr) != ERROR_SUCCESS) {
    tree.state = Tree::kUnreadable;
    return tree;
  }
  tree.state = Tree::kPresent;
  // Each buffer has room for the longest name and the largest data of the key, then is cut to what
  // was filled in.
  for (DWORD index = 0; index < values; ++index) {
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
  // The empty path opens the key itself again, to list its own subkeys.
  for (const std::wstring& child : RegistrySubkeyNames(key.get(), std::wstring()))
    tree.subkeys.push_back(Read(key.get(), child));
  return tree;
}

// Writes nothing for a key that was missing, so after the deletion in the destructor it stays
// absent. Errors are passed over, and the rest is still restored as far as possible.
void KeyTreeRollback::Write(HKEY parent, const Tree& tree) noexcept {
  if (tree.state != Tree::kPresent) return;
  UniqueHkey key;
  if (CreateRegistryKey(parent, tree.name, key) != ERROR_SUCCESS) return;
  for (const Tree::Value& value : tree.values)
    RegSetValueExW(key.get(), value.name.c_str(), 0, value.type, value.data.data(),
                   static_cast<DWORD>(value.data.size()));
  for (const Tree& subkey : tree.subkeys) Write(key.get(), subkey);
}

KeyTreeRollback::~KeyTreeRollback() {
  if (committed_) return;
  for (const Tree& tree : trees_) {
    if (tree.state == Tree::kUnreadable) continue;
    // Deleting first removes whatever was added since the copy; writing alone would only bring old
    // values back.
    DeleteRegistryTree(root_, tree.name);
    Write(root_, tree);
    // The nearest parent goes first, so that the one above it can be empty by its turn. A parent
    // that something else has filled meanwhile is kept.
    for (const std::wstring& above : tree.missing_above) DeleteRegistryKeyIfEmpty(root_, above);
  }
}

}  // namespace lyrscan
