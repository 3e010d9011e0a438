#include "testhost/registrar/registrar_state.h"

#include <algorithm>
#include <cwchar>

#include "com/unique_resource.h"

namespace lyrscan::testhost {
namespace {

std::wstring StatePath(const wchar_t* below = nullptr) {
  std::wstring path = kRegistrarStateKey;
  if (below != nullptr) path += std::wstring(L"\\") + below;
  return path;
}

// Opens without creating, so that reading leaves no empty keys behind.
bool Open(const std::wstring& path, UniqueHkey& key) {
  return RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// Opens the key if it exists and otherwise creates it together with its missing parents.
void Create(const std::wstring& path, UniqueHkey& key) {
  RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                  key.put(), nullptr);
}

void SetString(HKEY key, const wchar_t* name, const std::wstring& text) {
  // The size is in bytes and includes the terminator: ".kar" takes (4 + 1) * 2 = 10.
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void SetNumber(HKEY key, const wchar_t* name, DWORD number) {
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
}

bool GetString(HKEY key, const wchar_t* name, std::wstring& text) {
  DWORD type = 0;
  DWORD size = 0;
  // The first query fetches only type and size. On failure the caller's text is untouched, which
  // ReadBehaviour relies on to keep a default.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return false;
  // Registry strings may be stored without a terminator, so one extra zero is kept: 10 bytes give
  // a buffer of 6 characters.
  std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
    return false;
  // Copies up to the first null, which drops the padding.
  text.assign(buffer.c_str());
  return true;
}

DWORD GetNumber(HKEY key, const wchar_t* name, DWORD fallback) {
  DWORD number = 0;
  DWORD size = sizeof number;
  DWORD type = 0;
  // The type is checked as well, because a very short string would also fit into four bytes.
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return fallback;
  return number;
}

// A list is a key with the values "0", "1", ... in order.
void WriteList(const std::wstring& path, const std::vector<std::wstring>& items) {
  // Values beyond the new list's end are not deleted, so a shorter list must not be written over a
  // longer one. Callers start from a fresh key or only add items. An empty list still creates its
  // key.
  UniqueHkey key;
  Create(path, key);
  for (std::size_t index = 0; index < items.size(); ++index)
    SetString(key.get(), std::to_wstring(index).c_str(), items[index]);
}

std::vector<std::wstring> ReadList(const std::wstring& path) {
  std::vector<std::wstring> items;
  UniqueHkey key;
  if (!Open(path, key)) return items;
  // The count of items read so far is the next value's name: after "0" and "1" it asks for "2".
  // The first gap ends the list.
  std::wstring item;
  while (GetString(key.get(), std::to_wstring(items.size()).c_str(), item)) items.push_back(item);
  return items;
}

std::vector<std::wstring> SubkeyNames(const std::wstring& path) {
  std::vector<std::wstring> names;
  UniqueHkey key;
  if (!Open(path, key)) return names;
  // A key name has at most 255 characters, plus the terminator.
  wchar_t name[256];
  for (DWORD index = 0;; ++index) {
    // Set anew each time, because RegEnumKeyExW overwrites it with the length of the name it
    // returned.
    DWORD length = 256;
    if (RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  // The registry promises no order. Sorted as text, the zero-padded call names come out in call
  // order up to "9999".
  std::sort(names.begin(), names.end());
  return names;
}

std::wstring ComponentPath(const std::wstring& id) { return StatePath(L"Components") + L"\\" + id; }

}  // namespace

RegistrarBehaviour ReadBehaviour() {
  RegistrarBehaviour behaviour;
  UniqueHkey key;
  if (!Open(StatePath(), key)) return behaviour;
  // Result codes are stored as DWORDs with their bits unchanged: 0x80004005 comes back as a
  // negative HRESULT, so the registrar's tests for < 0 work.
  behaviour.add_component_failure = static_cast<HRESULT>(GetNumber(key.get(), L"AddComponentFailure", 0));
  GetString(key.get(), L"RefusedExtension", behaviour.refused_extension);
  // Falls back to the default set in the structure, where the other codes fall back to 0.
  behaviour.refusal_code =
      static_cast<HRESULT>(GetNumber(key.get(), L"RefusalCode", static_cast<DWORD>(behaviour.refusal_code)));
  behaviour.remove_component_failure = static_cast<HRESULT>(GetNumber(key.get(), L"RemoveComponentFailure", 0));
  behaviour.success_code = static_cast<HRESULT>(GetNumber(key.get(), L"SuccessCode", 0));
  behaviour.no_registration = GetNumber(key.get(), L"NoRegistration", 0) != 0;
  return behaviour;
}

// Writes every setting, so nothing from an earlier behaviour remains in force.
void WriteBehaviour(const RegistrarBehaviour& behaviour) {
  UniqueHkey key;
  Create(StatePath(), key);
  SetNumber(key.get(), L"AddComponentFailure", static_cast<DWORD>(behaviour.add_component_failure));
  SetString(key.get(), L"RefusedExtension", behaviour.refused_extension);
  SetNumber(key.get(), L"RefusalCode", static_cast<DWORD>(behaviour.refusal_code));
  SetNumber(key.get(), L"RemoveComponentFailure", static_cast<DWORD>(behaviour.remove_component_failure));
  SetNumber(key.get(), L"SuccessCode", static_cast<DWORD>(behaviour.success_code));
  SetNumber(key.get(), L"NoRegistration", behaviour.no_registration ? 1 : 0);
}

void RecordCall(const Call& call) {
  wchar_t name[16];
  // The number of calls so far names the next one: after three calls it is "0003". This holds
  // because calls are never deleted singly, only with the whole state.
  std::swprintf(name, 16, L"%04u", static_cast<unsigned>(SubkeyNames(StatePath(L"Calls")).size()));
  WriteList(StatePath(L"Calls") + L"\\" + name, call);
}

std::vector<Call> ReadCalls() {
  std::vector<Call> calls;
  for (const std::wstring& name : SubkeyNames(StatePath(L"Calls")))
    calls.push_back(ReadList(StatePath(L"Calls") + L"\\" + name));
  return calls;
}

void StoreComponent(const Component& component) {
  // Needed because WriteList leaves surplus values in place: a longer former description would
  // otherwise show through.
  DropComponent(component.id);
  std::vector<std::wstring> description;
  // Pairs are flattened to name, value, name, value; ReadComponents takes them apart again in
  // twos.
  for (const auto& [name, value] : component.description) {
    description.push_back(name);
    description.push_back(value);
  }
  WriteList(ComponentPath(component.id) + L"\\Description", description);
  WriteList(ComponentPath(component.id) + L"\\Extensions", component.extensions);
}

void AddComponentExtension(const std::wstring& id, const std::wstring& extension) {
  std::vector<std::wstring> extensions = ReadList(ComponentPath(id) + L"\\Extensions");
  // Duplicates are kept, so an extension added twice is listed twice.
  extensions.push_back(extension);
  WriteList(ComponentPath(id) + L"\\Extensions", extensions);
}

// Deletes the key with its lists; an id that is not stored is silently ignored.
void DropComponent(const std::wstring& id) { RegDeleteTreeW(HKEY_CURRENT_USER, ComponentPath(id).c_str()); }

std::vector<Component> ReadComponents() {
  std::vector<Component> components;
  for (const std::wstring& id : SubkeyNames(StatePath(L"Components"))) {
    Component component;
    component.id = id;
    const std::vector<std::wstring> description = ReadList(ComponentPath(id) + L"\\Description");
    // Testing index + 1 keeps the second access in range: a last name without a value is dropped,
    // and an empty list gives no pairs.
    for (std::size_t index = 0; index + 1 < description.size(); index += 2)
      component.description.emplace_back(description[index], description[index + 1]);
    component.extensions = ReadList(ComponentPath(id) + L"\\Extensions");
    components.push_back(std::move(component));
  }
  return components;
}

void ClearRegistrarState() {
  // Takes the behaviour along with calls and components, so ReadBehaviour returns its defaults
  // afterwards.
  RegDeleteTreeW(HKEY_CURRENT_USER, kRegistrarStateKey);
  RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\lyrscan-testhost");  // only if nothing else is beneath it
}

}  // namespace lyrscan::testhost
