#include "testhost/filterhost/registered_server.h"

#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>

namespace lyrscan::testhost {

namespace {

// The IFilter interface's identifier, under which a persistent handler names
// its filter.
constexpr wchar_t kFilterAddin[] = L"{89BCB740-6119-101A-BCB7-00DD010655AF}";
constexpr wchar_t kPropertyHandlers[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PropertySystem\\PropertyHandlers\\";

// One step: the value, or the failure that ends the chain.
bool Step(Resolution& resolution, HKEY root, const std::wstring& key, const wchar_t* name, std::wstring& value) {
  wchar_t data[2048];
  DWORD size = sizeof data;
  const LONG error = RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size);
  if (error != ERROR_SUCCESS) {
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
  if (FAILED(CLSIDFromString(class_text.c_str(), &resolution.class_id))) {
    resolution.result = REGDB_E_CLASSNOTREG;
    return;
  }
  const std::wstring server = L"CLSID\\" + class_text + L"\\InprocServer32";
  if (!Step(resolution, HKEY_CLASSES_ROOT, server, nullptr, resolution.module)) return;
  Step(resolution, HKEY_CLASSES_ROOT, server, L"ThreadingModel", resolution.threading_model);
}

}  // namespace

Resolution ResolveFilter(const std::wstring& extension) {
  Resolution resolution;
  std::wstring handler;
  if (!Step(resolution, HKEY_CLASSES_ROOT, extension + L"\\PersistentHandler", nullptr, handler)) return resolution;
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
  if (!Step(resolution, HKEY_LOCAL_MACHINE, kPropertyHandlers + extension, nullptr, handler)) return resolution;
  ResolveServer(resolution, handler);
  return resolution;
}

InprocServer::InprocServer(const std::wstring& module) : module_(LoadLibraryW(module.c_str())) {
  if (module_ == nullptr) load_result_ = HRESULT_FROM_WIN32(GetLastError());
}

InprocServer::~InprocServer() {
  if (module_ != nullptr) FreeLibrary(module_);
}

HRESULT InprocServer::Create(REFCLSID class_id, REFIID iid, void** object) const {
  *object = nullptr;
  if (module_ == nullptr) return load_result_;
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  const auto get_class_object =
      reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
  if (get_class_object == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  IClassFactory* factory = nullptr;
  HRESULT hr = get_class_object(class_id, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(nullptr, iid, object);
  factory->Release();
  return hr;
}

bool InprocServer::CanUnloadNow() const {
  if (module_ == nullptr) return true;
  using CanUnload = HRESULT(STDAPICALLTYPE*)();
  const auto can_unload =
      reinterpret_cast<CanUnload>(reinterpret_cast<void*>(GetProcAddress(module_, "DllCanUnloadNow")));
  return can_unload != nullptr && can_unload() == S_OK;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::string JsonString(const std::wstring& text) {
  std::string out = "\"";
  for (const char c : Utf8(text)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string Hex(HRESULT code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return text;
}

std::wstring GuidText(REFGUID guid) {
  wchar_t text[64];
  StringFromGUID2(guid, text, 64);
  return text;
}

std::string ResolutionJson(const std::wstring& extension, const Resolution& resolution) {
  std::string line = "{\"extension\":" + JsonString(extension) + ",\"result\":\"" + Hex(resolution.result) + "\"";
  if (SUCCEEDED(resolution.result)) {
    line += ",\"class\":" + JsonString(GuidText(resolution.class_id)) + ",\"module\":" + JsonString(resolution.module) +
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
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return L"";
  return path.substr(dot);
}

int ForEachRegisteredFile(const char* program, const std::vector<std::wstring>& files,
                          Resolution (*resolve)(const std::wstring& extension), const FileHandler& handle) {
  bool all_handled = true;
  bool unloadable = true;
  for (const std::wstring& file : files) {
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
    all_handled = handle(server, resolution.class_id, file) && all_handled;
    std::fflush(stdout);
    unloadable = server.CanUnloadNow() && unloadable;
  }
  if (!unloadable) {
    std::fprintf(stderr, "%s: the module is still in use after the last release\n", program);
    return 3;
  }
  return all_handled ? 0 : 1;
}

int RunHost(int (*run)(const std::vector<std::wstring>& arguments)) {
  _setmode(_fileno(stdout), _O_BINARY);
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return 2;
  const std::vector<std::wstring> arguments(argv + 1, argv + count);
  LocalFree(argv);
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
  const int code = run(arguments);
  CoUninitialize();
  return code;
}

}  // namespace lyrscan::testhost
