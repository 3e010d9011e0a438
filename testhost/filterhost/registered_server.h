// What the stand-in search hosts share: the registry chains by which Windows
// finds the filter and the property handler of a file name extension, the
// in-process server loaded from the path registered there, and JSON text.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <functional>
#include <string>
#include <vector>

namespace lyrscan::testhost {

// One registry value read on the way, for the --resolve output.
struct ChainStep {
  std::wstring key;  // under HKEY_CLASSES_ROOT or HKEY_LOCAL_MACHINE, as named
  std::wstring value;
};

struct Resolution {
  HRESULT result = S_OK;  // the first step that failed, as a system error
  CLSID class_id = GUID_NULL;
  std::wstring module;
  std::wstring threading_model;
  std::vector<ChainStep> steps;
};

// extension -> PersistentHandler -> PersistentAddinsRegistered\{IFilter}
// -> CLSID -> InprocServer32, as the indexer walks it.
Resolution ResolveFilter(const std::wstring& extension);
// PropertySystem\PropertyHandlers\extension -> CLSID -> InprocServer32.
Resolution ResolvePropertyHandler(const std::wstring& extension);

// The module at a registered path, loaded for the life of this object.
class InprocServer {
 public:
  explicit InprocServer(const std::wstring& module);
  ~InprocServer();
  InprocServer(const InprocServer&) = delete;
  InprocServer& operator=(const InprocServer&) = delete;

  HRESULT LoadResult() const { return load_result_; }
  // DllGetClassObject, then CreateInstance.
  HRESULT Create(REFCLSID class_id, REFIID iid, void** object) const;
  // DllCanUnloadNow answers S_OK.
  bool CanUnloadNow() const;

 private:
  HMODULE module_ = nullptr;
  HRESULT load_result_ = S_OK;
};

std::string Utf8(const std::wstring& text);
std::string JsonString(const std::wstring& text);
std::string Hex(HRESULT code);
std::wstring GuidText(REFGUID guid);
std::string ResolutionJson(const std::wstring& extension, const Resolution& resolution);

// The extension of a file name (".kar"), or empty.
std::wstring Extension(const std::wstring& path);

// Calls `handle` for each file with the registered server of its extension,
// loaded for that file alone, as a host may: nothing may be left alive in it
// when the file is done. The exit code: 0 when every call returned true, 1
// when one returned false, 2 when a module does not load, 3 when one does not
// agree to unload, 4 when an extension has nothing registered.
using FileHandler = std::function<bool(const InprocServer& server, REFCLSID class_id, const std::wstring& file)>;
int ForEachRegisteredFile(const char* program, const std::vector<std::wstring>& files,
                          Resolution (*resolve)(const std::wstring& extension), const FileHandler& handle);

// A host program's main: binary standard output, the multithreaded
// apartment, and `run` over the arguments without the program's name.
int RunHost(int (*run)(const std::vector<std::wstring>& arguments));

}  // namespace lyrscan::testhost
