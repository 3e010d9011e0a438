// What the stand-in search hosts share: the registry chains by which Windows
// finds the filter and the property handler of a file name extension, the
// in-process server loaded from the path registered there, and its JSON
// form.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <functional>
#include <string>
#include <vector>

#include "testhost/host_program.h"
#include "testhost/inproc_server.h"
#include "testhost/text.h"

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

// extension -> PersistentHandler (its own, else its file type's) ->
// PersistentAddinsRegistered\{IFilter}
// -> CLSID -> InprocServer32, as the indexer walks it.
Resolution ResolveFilter(const std::wstring& extension);
// PropertySystem\PropertyHandlers\extension -> CLSID -> InprocServer32.
Resolution ResolvePropertyHandler(const std::wstring& extension);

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

}  // namespace lyrscan::testhost
