// What the stand-in search hosts share: the registry chains by which Windows
// finds the filter and the property handler of a file name extension, the
// in-process server loaded from the path registered there, and JSON text.
#pragma once

#include <windows.h>
#include <unknwn.h>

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

// The program's arguments, without its name.
std::vector<std::wstring> Arguments();

}  // namespace lyrscan::testhost
