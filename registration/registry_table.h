// A module's registry entries as a table of rows, written, rolled back and
// removed by one walk that both modules share.
//
// A key row names a key beneath the key of the level above it (depth 0:
// directly beneath the root the walk is given); a value row (no key) writes
// a named value on the key of its level. Texts between percent signs are
// filled in at run time from RegistryTexts.
#pragma once

#include <windows.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lyrscan {

enum class KeyKind {
  kOrdinary,      // opened or created; removed with its subkeys at unregistration
  kReplaced,      // deleted with its subkeys first, then created
  kNeverRemoved,  // opened or created; kept at unregistration
  kSharedParent,  // opened or created; removed at unregistration only once nothing is left in it
  kPointer,       // a shared place naming us by its default value: at unregistration that value goes while it
                  // still names us, and the key with it once nothing else is left in it
};

struct EntryRow {
  int depth;
  const wchar_t* key;         // null for a value row
  const wchar_t* value_name;  // null for the key's default value
  const wchar_t* data;        // null when the key has no value
  KeyKind kind;
  bool has_subkeys;  // an ordinary or replaced key removed by itself once the rows beneath it are done
};

// The run-time texts of a table, by name; names are compared without regard
// to case.
class RegistryTexts {
 public:
  void Set(std::wstring_view name, std::wstring value);
  // `pattern` with every %name% replaced by its text; a name without a text
  // is a fault of the table and fails with E_UNEXPECTED.
  std::wstring Expand(std::wstring_view pattern) const;

 private:
  struct Text {
    std::wstring name;
    std::wstring value;
  };
  std::vector<Text> texts_;
};

// One row with its texts filled in.
struct RegistryEntry {
  int depth = 0;
  bool is_key = false;
  std::wstring key;
  bool has_data = false;
  bool default_value = true;
  std::wstring value_name;
  std::wstring data;
  KeyKind kind = KeyKind::kOrdinary;
  bool has_subkeys = false;
};

// Appends `rows` to `entries` with their texts filled in.
void AppendEntries(std::span<const EntryRow> rows, const RegistryTexts& texts, std::vector<RegistryEntry>& entries);

// Walks the entries in order beneath `root`, opening or creating each key as
// its kind says and writing its value; stops at the first failure with its
// system error as a result code. Nothing is undone here (see ChangedTrees).
HRESULT WriteEntries(HKEY root, std::span<const RegistryEntry> entries);

// Walks the same entries to remove them: a missing key is passed over with
// everything beneath it; no value is deleted by itself except a pointer's;
// each key is removed as its kind says once the rows beneath it are done.
// Stops at the first failure other than an absence.
HRESULT RemoveEntries(HKEY root, std::span<const RegistryEntry> entries);

// The trees beneath `root` that writing the entries may change, for a
// KeyTreeRollback: each removable key nearest the root, beneath keys that
// are never removed or shared.
std::vector<std::wstring> ChangedTrees(std::span<const RegistryEntry> entries);

}  // namespace lyrscan
