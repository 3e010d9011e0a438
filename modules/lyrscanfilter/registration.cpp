// DllRegisterServer and DllUnregisterServer: the two classes, the persistent
// handler that leads Windows Search from an extension to the filter, and the
// property handler of each extension, all per machine, as one table.
//
// Another program's filter or property handler for an extension is never
// taken over: that extension is left alone, and the registration says so by
// its result (kSomeExtensionsLeftAlone, or kHandlerOfAnotherProgram with
// nothing written when every extension is taken).
#include <windows.h>
#include <filter.h>

#include <string>
#include <vector>

#include "com/boundary.h"
#include "com/guid_text.h"
#include "com/module_lifetime.h"
#include "com/module_path.h"
#include "com/registry.h"
#include "lyrscanfilter_h.h"
#include "platform/failure.h"
#include "registration/registry_table.h"

namespace lyrscan {
namespace {

// ERROR_ALREADY_EXISTS: every extension has a handler of another program.
constexpr HRESULT kHandlerOfAnotherProgram = static_cast<HRESULT>(0x800700B7u);
// A success: registered, but some extensions were left to another program.
constexpr HRESULT kSomeExtensionsLeftAlone = MAKE_HRESULT(SEVERITY_SUCCESS, FACILITY_ITF, 0x0200);

constexpr const wchar_t* kExtensions[] = {L".kar", L".mid", L".midi"};

constexpr wchar_t kMachineClasses[] = L"SOFTWARE\\Classes";
constexpr wchar_t kPropertyHandlers[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers";

constexpr KeyKind kOrdinary = KeyKind::kOrdinary;
constexpr KeyKind kReplaced = KeyKind::kReplaced;
constexpr KeyKind kNeverRemoved = KeyKind::kNeverRemoved;
constexpr KeyKind kSharedParent = KeyKind::kSharedParent;
constexpr KeyKind kPointer = KeyKind::kPointer;

// Beneath HKEY_LOCAL_MACHINE: the machine's classes are where the indexer
// (which runs as SYSTEM) looks, whatever the registering user's own classes
// hold. An extension itself (its file type, its other handlers) belongs to
// whoever made it: only our PersistentHandler key beneath it is written.
constexpr EntryRow kExtensionRows[] = {
    {0, kMachineClasses, nullptr, nullptr, kNeverRemoved, true},
    {1, L"%Extension%", nullptr, nullptr, kSharedParent, true},
    {2, L"PersistentHandler", nullptr, L"%PersistentHandler%", kPointer, false},
    // A system without other handlers (a fresh Wine prefix) gets these
    // parents from us; Windows always has others in them.
    {0, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PropertySystem", nullptr, nullptr, kSharedParent, true},
    {1, L"PropertyHandlers", nullptr, nullptr, kSharedParent, true},
    {2, L"%Extension%", nullptr, L"%PropertyHandler%", kPointer, false},
};

// After the extensions, so that unregistering removes what leads to a class
// before the class.
constexpr EntryRow kClassRows[] = {
    {0, L"SOFTWARE\\Classes\\CLSID", nullptr, nullptr, kNeverRemoved, true},
    {1, L"%Filter%", nullptr, L"lyrscan karaoke filter", kReplaced, true},
    {2, L"InprocServer32", nullptr, L"%Module%", kOrdinary, false},
    {2, nullptr, L"ThreadingModel", L"Both", kOrdinary, false},
    {1, L"%PropertyHandler%", nullptr, L"lyrscan karaoke property handler", kReplaced, true},
    {2, L"InprocServer32", nullptr, L"%Module%", kOrdinary, false},
    {2, nullptr, L"ThreadingModel", L"Both", kOrdinary, false},
    {1, L"%PersistentHandler%", nullptr, L"lyrscan karaoke persistent handler", kReplaced, true},
    {2, L"PersistentAddinsRegistered\\%IFilter%", nullptr, L"%Filter%", kOrdinary, false},
};

void Check(LONG error) {
  if (error != ERROR_SUCCESS) throw Failure(HResultFromWin32(error));
}

bool SameGuidText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The default value of root\path; empty when the key or the value is
// missing or is not text.
std::wstring DefaultText(HKEY root, const std::wstring& path) {
  std::wstring value;
  const LONG error = ReadRegistryString(root, path, nullptr, value);
  if (IsMissingKey(error) || error == ERROR_UNSUPPORTED_TYPE) return {};
  Check(error);
  return value;
}

enum class Handler { kNone, kOurs, kOther };

// What root\path's default value names: no handler when the key or the
// value is missing or empty; another program's when it is not ours, or not
// text at all (not ours to rewrite either).
Handler HandlerAt(HKEY root, const std::wstring& path, const std::wstring& ours) {
  std::wstring value;
  const LONG error = ReadRegistryString(root, path, nullptr, value);
  if (IsMissingKey(error)) return Handler::kNone;
  if (error == ERROR_UNSUPPORTED_TYPE) return Handler::kOther;
  Check(error);
  if (value.empty()) return Handler::kNone;
  return SameGuidText(value, ours) ? Handler::kOurs : Handler::kOther;
}

// Whether another program's filter or property handler serves `extension`.
// The indexer finds a filter by the extension's PersistentHandler, and
// without one by the extension's file type: that class's PersistentHandler,
// or the one of the class identifier the file type names.
bool HandledByAnotherProgram(HKEY classes, const std::wstring& extension, const RegistryTexts& texts) {
  const std::wstring persistent_handler = texts.Expand(L"%PersistentHandler%");
  if (HandlerAt(HKEY_LOCAL_MACHINE, std::wstring(kPropertyHandlers) + L"\\" + extension,
                texts.Expand(L"%PropertyHandler%")) == Handler::kOther)
    return true;
  const Handler own = HandlerAt(classes, extension + L"\\PersistentHandler", persistent_handler);
  if (own != Handler::kNone) return own == Handler::kOther;
  const std::wstring file_type = DefaultText(classes, extension);
  if (file_type.empty()) return false;
  if (HandlerAt(classes, file_type + L"\\PersistentHandler", persistent_handler) == Handler::kOther) return true;
  const std::wstring class_id = DefaultText(classes, file_type + L"\\CLSID");
  return !class_id.empty() &&
         HandlerAt(classes, L"CLSID\\" + class_id + L"\\PersistentHandler", persistent_handler) == Handler::kOther;
}

RegistryTexts Texts() {
  RegistryTexts texts;
  texts.Set(L"Filter", GuidString(CLSID_CKarFilter));
  texts.Set(L"PropertyHandler", GuidString(CLSID_CKarPropertyHandler));
  texts.Set(L"PersistentHandler", GuidString(CLSID_CKarPersistentHandler));
  texts.Set(L"IFilter", GuidString(IID_IFilter));
  texts.Set(L"Module", ModuleFilePath(ModuleInstance()));
  return texts;
}

// The entries of `extensions` and of the classes.
std::vector<RegistryEntry> Entries(RegistryTexts& texts, const std::vector<std::wstring>& extensions) {
  std::vector<RegistryEntry> entries;
  for (const std::wstring& extension : extensions) {
    texts.Set(L"Extension", extension);
    AppendEntries(kExtensionRows, texts, entries);
  }
  AppendEntries(kClassRows, texts, entries);
  return entries;
}

HRESULT Register() {
  RegistryTexts texts = Texts();
  UniqueHkey classes;
  Check(OpenRegistryKey(HKEY_LOCAL_MACHINE, kMachineClasses, KEY_READ, classes));
  std::vector<std::wstring> extensions;
  for (const wchar_t* extension : kExtensions) {
    if (!HandledByAnotherProgram(classes.get(), extension, texts)) extensions.push_back(extension);
  }
  classes.reset();
  if (extensions.empty()) return kHandlerOfAnotherProgram;

  const std::vector<RegistryEntry> entries = Entries(texts, extensions);
  // Nothing is left half registered: a failure puts back what was there.
  KeyTreeRollback rollback(HKEY_LOCAL_MACHINE, ChangedTrees(entries));
  const HRESULT result = WriteEntries(HKEY_LOCAL_MACHINE, entries);
  if (FAILED(result)) return result;
  rollback.Commit();
  return extensions.size() == std::size(kExtensions) ? S_OK : kSomeExtensionsLeftAlone;
}

// Removes what Register may have written for any extension, and nothing of
// another program's; what is already gone is passed over.
HRESULT Unregister() {
  RegistryTexts texts = Texts();
  return RemoveEntries(HKEY_LOCAL_MACHINE, Entries(texts, {std::begin(kExtensions), std::end(kExtensions)}));
}

}  // namespace
}  // namespace lyrscan

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() try { return lyrscan::Register(); }
LYRSCAN_CATCH_RETURN()

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() try { return lyrscan::Unregister(); }
LYRSCAN_CATCH_RETURN()
