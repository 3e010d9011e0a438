// What lyrscan.dll's registration tests stand on: the registry keys a
// registration may touch; narrow reads of the registry; a server module
// loaded for one test, and copies of it elsewhere. The registry helpers
// themselves are the Wine test support's.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "com/unique_resource.h"
#include "testhost/registrar/registrar_state.h"
#include "tests/wine_support/wine_support.h"

namespace lyrscan::testing {

std::string Narrow(const std::wstring& text);
// The folder of the test program, with its trailing separator.
std::wstring BinFolder();

// The keys of the server: the class, its type library and its interface.
extern const std::wstring kClassId;
extern const std::wstring kClassKey;
extern const std::wstring kTypeLibKey;
extern const std::wstring kInterfaceKey;
extern const std::wstring kRegistrarClassKey;

// ---- The registry ----------------------------------------------------------

// The keys a registration may touch, for a RegistryGuard: the server's, the
// registrar's class and the registrar's record.
std::vector<std::pair<HKEY, std::wstring>> ServerRegistryKeys();

// A REG_SZ value read through the narrow functions, as the server writes it;
// "<missing>" or "<bad>" when it is not there or not a counted string.
std::string NarrowValue(const std::wstring& path, const char* name);

// Which of the server's keys are there: both ProgIDs, the class, the type
// library and its interface.
std::vector<bool> ServerKeys();
extern const std::vector<bool> kAllServerKeys;
extern const std::vector<bool> kNoServerKeys;

// ---- Modules ---------------------------------------------------------------

// The path of a loaded module in the narrow form, as the ANSI functions give
// it.
std::string NarrowModulePath(HMODULE module);

// A copy of a module under a folder of its own, made of nested folders when
// the path is long; removed with the folders and files it made.
class ServerCopy {
 public:
  ServerCopy(const std::wstring& folder, const std::wstring& source);
  ~ServerCopy();
  ServerCopy(const ServerCopy&) = delete;
  ServerCopy& operator=(const ServerCopy&) = delete;

  bool Copied() const { return copied_; }
  const std::wstring& Path() const { return path_; }
  // Another file beside the copy.
  void AddFile(const std::wstring& name, const void* data, DWORD size);

 private:
  std::wstring path_;
  std::vector<std::wstring> folders_;
  std::vector<std::wstring> extra_files_;
  bool copied_ = false;
};

// A folder under the temporary folder so long that lyrscan.dll in it has a
// path of exactly `length` characters.
std::wstring FolderForPathLength(std::size_t length);

// The module's type library resource, empty when it has none.
std::vector<BYTE> TypeLibResource(HMODULE module);

// ---- The registrar's record ------------------------------------------------

// The operations of the calls, in order.
std::vector<std::wstring> Operations(const std::vector<testhost::Call>& calls);
// The argument of the first call of `operation`, or "<none>".
std::wstring ArgumentOf(const std::vector<testhost::Call>& calls, const wchar_t* operation);

}  // namespace lyrscan::testing
