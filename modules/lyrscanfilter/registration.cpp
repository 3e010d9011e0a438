// DllRegisterServer and DllUnregisterServer: the two classes, the persistent
// handler that leads Windows Search from .kar to the filter, and the property
// handler of .kar, all per machine. Another program's handler for .kar is
// never replaced: the registration then fails with kHandlerOfAnotherProgram
// and writes nothing.
#include <windows.h>
#include <filter.h>

#include <string>

#include "com/boundary.h"
#include "com/guid_text.h"
#include "com/registry.h"
#include "lyrscanfilter_h.h"
#include "platform/failure.h"

namespace lyrscan {
namespace {

// ERROR_ALREADY_EXISTS: .kar already has a handler of another program.
constexpr HRESULT kHandlerOfAnotherProgram = static_cast<HRESULT>(0x800700B7u);

constexpr wchar_t kExtension[] = L".kar";
constexpr wchar_t kPersistentHandlerKey[] = L".kar\\PersistentHandler";
constexpr wchar_t kPropertyHandlerKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers\\.kar";

std::wstring ClassKey(REFCLSID class_id) { return L"CLSID\\" + GuidString(class_id); }

void Check(LONG error) {
  if (error != ERROR_SUCCESS) throw Failure(HResultFromWin32(error));
}

// The machine's classes, where the indexer (which runs as SYSTEM) looks,
// whatever the registering user's own classes hold.
UniqueHkey MachineClasses() {
  UniqueHkey key;
  Check(OpenRegistryKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes", KEY_READ | KEY_WRITE, key));
  return key;
}

bool SameGuidText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Whether root\path names `ours` as its default value; false when the key or
// the value is missing.
bool NamesOurs(HKEY root, const std::wstring& path, const std::wstring& ours) {
  std::wstring value;
  const LONG error = ReadRegistryString(root, path, nullptr, value);
  if (IsMissingKey(error)) return false;
  Check(error);
  return SameGuidText(value, ours);
}

// Whether root\path holds another program's handler: a default value that
// is neither empty nor ours.
bool HoldsOtherHandler(HKEY root, const std::wstring& path, const std::wstring& ours) {
  std::wstring value;
  const LONG error = ReadRegistryString(root, path, nullptr, value);
  if (IsMissingKey(error)) return false;
  if (error == ERROR_UNSUPPORTED_TYPE) return true;  // not ours to rewrite either
  Check(error);
  return !value.empty() && !SameGuidText(value, ours);
}

// root\path with its default value, replacing what was beneath it.
void WriteKey(HKEY root, const std::wstring& path, const std::wstring& value, UniqueHkey& key) {
  Check(DeleteRegistryTree(root, path));
  Check(CreateRegistryKey(root, path, key));
  Check(WriteRegistryString(key.get(), nullptr, value));
}

// CLSID\{class} with its name and its in-process server, usable from any
// apartment.
void WriteClass(HKEY classes, REFCLSID class_id, const wchar_t* name, const std::wstring& module) {
  UniqueHkey key;
  WriteKey(classes, ClassKey(class_id), name, key);
  UniqueHkey server;
  Check(CreateRegistryKey(key.get(), L"InprocServer32", server));
  Check(WriteRegistryString(server.get(), nullptr, module));
  Check(WriteRegistryString(server.get(), L"ThreadingModel", L"Both"));
}

void WriteEntries() {
  const std::wstring filter = GuidString(CLSID_CKarFilter);
  const std::wstring property_handler = GuidString(CLSID_CKarPropertyHandler);
  const std::wstring persistent_handler = GuidString(CLSID_CKarPersistentHandler);
  const UniqueHkey classes = MachineClasses();
  if (HoldsOtherHandler(classes.get(), kPersistentHandlerKey, persistent_handler) ||
      HoldsOtherHandler(HKEY_LOCAL_MACHINE, kPropertyHandlerKey, property_handler))
    throw Failure(kHandlerOfAnotherProgram);

  const std::wstring module = ModuleFilePath();
  WriteClass(classes.get(), CLSID_CKarFilter, L"lyrscan karaoke filter", module);
  WriteClass(classes.get(), CLSID_CKarPropertyHandler, L"lyrscan karaoke property handler", module);
  {
    UniqueHkey key;
    WriteKey(classes.get(), ClassKey(CLSID_CKarPersistentHandler), L"lyrscan karaoke persistent handler", key);
    UniqueHkey addin;
    Check(CreateRegistryKey(key.get(), L"PersistentAddinsRegistered\\" + GuidString(IID_IFilter), addin));
    Check(WriteRegistryString(addin.get(), nullptr, filter));
  }
  {
    // .kar itself (its file type, its other handlers) belongs to whoever made
    // it: only the PersistentHandler key beneath it is written.
    UniqueHkey key;
    WriteKey(classes.get(), kPersistentHandlerKey, persistent_handler, key);
  }
  {
    UniqueHkey key;
    WriteKey(HKEY_LOCAL_MACHINE, kPropertyHandlerKey, property_handler, key);
  }
}

// Removes what WriteEntries writes and nothing else; what is already gone is
// passed over. The first failure is kept, and the rest is still removed.
HRESULT RemoveEntries() noexcept {
  HRESULT result = S_OK;
  const auto step = [&result](auto&& operation) {
    try {
      operation();
    } catch (...) {
      if (SUCCEEDED(result)) result = ResultFromCaughtException();
    }
  };
  step([] {
    if (NamesOurs(HKEY_LOCAL_MACHINE, kPropertyHandlerKey, GuidString(CLSID_CKarPropertyHandler)))
      Check(DeleteRegistryTree(HKEY_LOCAL_MACHINE, kPropertyHandlerKey));
  });
  step([] {
    const UniqueHkey classes = MachineClasses();
    if (NamesOurs(classes.get(), kPersistentHandlerKey, GuidString(CLSID_CKarPersistentHandler)))
      Check(DeleteRegistryTree(classes.get(), kPersistentHandlerKey));
    // .kar goes only when nothing else is left in it.
    Check(DeleteRegistryKeyIfEmpty(classes.get(), kExtension));
    for (const CLSID* class_id : {&CLSID_CKarFilter, &CLSID_CKarPropertyHandler, &CLSID_CKarPersistentHandler})
      Check(DeleteRegistryTree(classes.get(), ClassKey(*class_id)));
  });
  return result;
}

}  // namespace
}  // namespace lyrscan

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() try {
  HRESULT result = S_OK;
  try {
    lyrscan::WriteEntries();
  } catch (...) {
    result = lyrscan::ResultFromCaughtException();
  }
  // Nothing is left half registered; another program's handler stays.
  if (FAILED(result) && result != lyrscan::kHandlerOfAnotherProgram) lyrscan::RemoveEntries();
  return result;
}
LYRSCAN_CATCH_RETURN()

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() try { return lyrscan::RemoveEntries(); }
LYRSCAN_CATCH_RETURN()
