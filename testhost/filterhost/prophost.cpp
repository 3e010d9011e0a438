// prophost: a stand-in for Explorer reading a file's properties. It finds the
// property handler of each file's extension among the property system's
// registered handlers, creates it from the registered module, initialises it
// with the file's stream and prints System.Title, System.Author and
// System.Language as one JSON line per file.
//
//   prophost.exe FILE...
//   prophost.exe --resolve EXTENSION
//
// Exit code: 0 when every file was read, 1 when one failed, 2 for a bad
// command line or a handler that cannot be made, 3 when the module does not
// agree to unload at the end, 4 when no handler is registered.
#include <windows.h>
#include <propkey.h>
#include <propsys.h>
#include <shlwapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testhost/filterhost/registered_server.h"

namespace lyrscan::testhost {
namespace {

std::string TypeName(VARTYPE type) {
  switch (type) {
    case VT_EMPTY: return "VT_EMPTY";
    case VT_LPWSTR: return "VT_LPWSTR";
    case VT_VECTOR | VT_LPWSTR: return "VT_VECTOR|VT_LPWSTR";
    default: return std::to_string(type);
  }
}

std::string PropertyJson(IPropertyStore* store, const char* name, REFPROPERTYKEY key) {
  PROPVARIANT value;
  PropVariantInit(&value);
  const HRESULT hr = store->GetValue(key, &value);
  std::string out = "\"";
  out.append(name).append("\":{\"get\":\"").append(Hex(hr)).append("\",\"type\":\"");
  out.append(TypeName(value.vt)).append("\"");
  if (value.vt == VT_LPWSTR) out += ",\"value\":" + JsonString(value.pwszVal ? value.pwszVal : L"");
  if (value.vt == (VT_VECTOR | VT_LPWSTR)) {
    out += ",\"value\":[";
    for (ULONG i = 0; i < value.calpwstr.cElems; ++i) {
      if (i > 0) out += ',';
      out += JsonString(value.calpwstr.pElems[i] ? value.calpwstr.pElems[i] : L"");
    }
    out += "]";
  }
  PropVariantClear(&value);
  return out + "}";
}

bool ReadOne(const InprocServer& server, REFCLSID handler_class, const std::wstring& path) {
  std::string line = "{\"file\":" + JsonString(path);
  IInitializeWithStream* initialize = nullptr;
  HRESULT hr = server.Create(handler_class, IID_IInitializeWithStream, reinterpret_cast<void**>(&initialize));
  if (FAILED(hr)) {
    std::printf("%s,\"create\":\"%s\"}\n", line.c_str(), Hex(hr).c_str());
    return false;
  }
  IStream* stream = nullptr;
  hr = SHCreateStreamOnFileEx(path.c_str(), STGM_READ | STGM_SHARE_DENY_NONE, 0, FALSE, nullptr, &stream);
  if (SUCCEEDED(hr)) hr = initialize->Initialize(stream, STGM_READ);
  if (stream) stream->Release();
  line += ",\"initialize\":\"" + Hex(hr) + "\"";
  IPropertyStore* store = nullptr;
  if (SUCCEEDED(hr)) hr = initialize->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store));
  if (store != nullptr) {
    DWORD count = 0;
    store->GetCount(&count);
    line += ",\"count\":" + std::to_string(count) + ",\"properties\":{" +
            PropertyJson(store, "System.Title", PKEY_Title) + "," + PropertyJson(store, "System.Author", PKEY_Author) +
            "," + PropertyJson(store, "System.Language", PKEY_Language) + "}";
    store->Release();
  }
  initialize->Release();
  std::printf("%s}\n", line.c_str());
  std::fflush(stdout);
  return SUCCEEDED(hr);
}

int Run(const std::vector<std::wstring>& arguments) {
  if (arguments.size() == 2 && arguments[0] == L"--resolve") {
    const Resolution resolution = ResolvePropertyHandler(arguments[1]);
    std::printf("%s\n", ResolutionJson(arguments[1], resolution).c_str());
    return SUCCEEDED(resolution.result) ? 0 : 4;
  }
  if (arguments.empty() || arguments[0].starts_with(L"--")) {
    std::fprintf(stderr, "usage: prophost.exe FILE...\n       prophost.exe --resolve EXTENSION\n");
    return 2;
  }
  return ForEachRegisteredFile("prophost", arguments, ResolvePropertyHandler, ReadOne);
}

}  // namespace
}  // namespace lyrscan::testhost

int main() { return lyrscan::testhost::RunHost(lyrscan::testhost::Run); }
