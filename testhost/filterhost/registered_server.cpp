/*
 * Resolves a file name extension to the DLL registered for it and runs a callback over files with
 * that DLL loaded. Both resolvers chain calls of Step, which records each value it reads and puts
 * a failure in the shared Resolution, and end in ResolveServer. ForEachRegisteredFile then
 * resolves, loads, handles and unloads one file at a time. A Resolution's class and module are
 * meant for use only when its result is a success.
 */
#include "testhost/filterhost/registered_server.h"

#include <objbase.h>

#include <cstdio>

#include "com/registry.h"

namespace lyrscan::testhost {

namespace {

// The IFilter interface's identifier, under which a persistent handler names
// its filter.
constexpr wchar_t kFilterAddin[] = L"{89BCB740-6119-101A-BCB7-00DD010655AF}";
// Ends in a backslash because the extension, dot included, is appended directly.
constexpr wchar_t kPropertyHandlers[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers\\";

// One step: the value, or the failure that ends the chain.
bool Step(Resolution& resolution, HKEY root, const std::wstring& key, const wchar_t* name, std::wstring& value) {
  // RegGetValueW counts bytes, so size starts at 4096 for 2048 characters. A longer value fails
  // the step instead of being cut short.
  wchar_t data[2048];
  DWORD size = sizeof data;
  const LONG error = RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size);
  if (error != ERROR_SUCCESS) {
    // A missing key or value, error 2, becomes 0x80070002. The value and the recorded steps stay
    // as they were, so the steps end at the last successful read.
    resolution.result = HRESULT_FROM_WIN32(error);
    return false;
  }
  value = data;
  resolution.steps.push_back({(root == HKEY_LOCAL_MACHINE ? L"HKLM\\" : L"HKCR\\") + key +
                                  (name ? std::wstring(L" [") + name + L"]" : std::wstring()),
                              value});
  return true;
}

// The class's server, from CLSID\{class}\InprocServer32.
void ResolveServer(Resolution& resolution, const std::wstring& class_text) {
  // Text that is no class identifier ends the chain without adding a step, since no registry value
  // was read.
  if (FAILED(CLSIDFromString(class_text.c_str(), &resolution.class_id))) {
    resolution.result = REGDB_E_CLASSNOTREG;
    return;
  }
  const std::wstring server = L"CLSID\\" + class_text + L"\\InprocServer32";
  if (!Step(resolution, HKEY_CLASSES_ROOT, server, nullptr, resolution.module)) return;
  // A missing ThreadingModel also fails the resolution, although module is already filled by then.
  // Callers must therefore test result, not module.
  Step(resolution, HKEY_CLASSES_ROOT, server, L"ThreadingModel", resolution.threading_model);
}

// Where the persistent handler of `extension` is named: its own
// PersistentHandler key, else its file type's, else the one of the class
// its file type names; the extension's own key when none of them has one.
std::wstring PersistentHandlerKey(const std::wstring& extension) {
  // An empty default value counts as absent, so the search goes on to the next candidate.
  const auto named = [](const std::wstring& key) {
    std::wstring value;
    return ReadRegistryString(HKEY_CLASSES_ROOT, key, nullptr, value) == ERROR_SUCCESS && !value.empty();
  };
  const std::wstring own = extension + L"\\PersistentHandler";
  std::wstring file_type;
  // With ".kar" naming the file type "karfile", the next candidate is "karfile\PersistentHandler".
  // Without a file type there is nowhere else to look.
  if (named(own) || ReadRegistryString(HKEY_CLASSES_ROOT, extension, nullptr, file_type) != ERROR_SUCCESS ||
      file_type.empty())
    return own;
  if (named(file_type + L"\\PersistentHandler")) return file_type + L"\\PersistentHandler";
  std::wstring class_id;
  if (ReadRegistryString(HKEY_CLASSES_ROOT, file_type + L"\\CLSID", nullptr, class_id) == ERROR_SUCCESS &&
      named(L"CLSID\\" + class_id + L"\\PersistentHandler"))
    return L"CLSID\\" + class_id + L"\\PersistentHandler";
  // Nothing was found, but the caller still needs a key to read: Step then reports the missing
  // value as the failure.
  return own;
}

}  // namespace

Resolution ResolveFilter(const std::wstring& extension) {
  Resolution resolution;
  std::wstring handler;
  // The lookups inside PersistentHandlerKey are not recorded; only the key it settles on becomes a
  // step. A full chain has four: handler, filter class, module and threading model.
  if (!Step(resolution, HKEY_CLASSES_ROOT, PersistentHandlerKey(extension), nullptr, handler)) return resolution;
  std::wstring filter;
  if (!Step(resolution, HKEY_CLASSES_ROOT, L"CLSID\\" + handler + L"\\PersistentAddinsRegistered\\" + kFilterAddin,
            nullptr, filter))
    return resolution;
  ResolveServer(resolution, filter);
  return resolution;
}

Resolution ResolvePropertyHandler(const std::wstring& extension) {
  Resolution resolution;
  std::wstring handler;
  // The value names the class directly, so a full chain here has three steps.
  if (!Step(resolution, HKEY_LOCAL_MACHINE, kPropertyHandlers + extension, nullptr, handler)) return resolution;
  ResolveServer(resolution, handler);
  return resolution;
}

std::string ResolutionJson(const std::wstring& extension, const Resolution& resolution) {
  std::string line = "{\"extension\":" + JsonString(extension) + ",\"result\":\"" + Hex(resolution.result) + "\"";
  // A failed chain shows only the steps it completed. When the first read finds nothing, the line
  // is {"extension":".kar","result":"0x80070002","steps":[]}.
  if (SUCCEEDED(resolution.result)) {
    line += ",\"class\":" + JsonString(GuidString(resolution.class_id)) +
            ",\"module\":" + JsonString(resolution.module) +
            ",\"threading_model\":" + JsonString(resolution.threading_model);
  }
  line += ",\"steps\":[";
  for (std::size_t i = 0; i < resolution.steps.size(); ++i) {
    if (i > 0) line += ',';
    line +=
        "{\"key\":" + JsonString(resolution.steps[i].key) + ",\"value\":" + JsonString(resolution.steps[i].value) + "}";
  }
  return line + "]}";
}

std::wstring Extension(const std::wstring& path) {
  const std::size_t dot = path.find_last_of(L'.');
  const std::size_t slash = path.find_last_of(L"\\/");
  // In "a.b\song" the dot belongs to the folder, so the result is empty. The npos test on slash
  // matters because npos is the largest value: without it, a bare "song.kar" would lose its
  // extension.
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return L"";
  return path.substr(dot);
}

int ForEachRegisteredFile(const char* program, const std::vector<std::wstring>& files,
                          Resolution (*resolve)(const std::wstring& extension), const FileHandler& handle) {
  bool all_handled = true;
  bool unloadable = true;
  for (const std::wstring& file : files) {
    // A failed resolution or load returns at once and leaves the remaining files unhandled. Codes
    // 1 and 3 wait until the loop ends, and 3 wins over 1.
    const Resolution resolution = resolve(Extension(file));
    if (FAILED(resolution.result)) {
      std::printf("%s\n", ResolutionJson(Extension(file), resolution).c_str());
      return 4;
    }
    const InprocServer server(resolution.module);
    if (FAILED(server.LoadResult())) {
      std::fprintf(stderr, "%s: cannot load %s: %s\n", program, Utf8(resolution.module).c_str(),
                   Hex(server.LoadResult()).c_str());
      return 2;
    }
    // The handler stands left of && so that it still runs after an earlier file has failed.
    all_handled = handle(server, resolution.class_id, file) && all_handled;
    std::fflush(stdout);
    // Asked after the handler has returned and before the server's destructor frees the module. A
    // DLL without the export answers E_NOTIMPL and so counts as not unloadable.
    unloadable = server.CanUnloadNow() == S_OK && unloadable;
  }
  if (!unloadable) {
    std::fprintf(stderr, "%s: the module is still in use after the last release\n", program);
    return 3;
  }
  return all_handled ? 0 : 1;
}

}  // namespace lyrscan::testhost
