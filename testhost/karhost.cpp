// karhost: the stand-in search host. It creates the indexer by its class
// identifier (or from a DLL path), asks for "HandleFile" by name, invokes it
// for every file with its own event factory and prints what it received as
// one JSON line per file.
//
//   karhost.exe [--dll PATH | --progid PROGID] FILE...
//   karhost.exe --list-components
//
// --list-components prints what is registered with the stand-in registrar,
// one JSON line per component.
//
// Exit code: 0 when every file was indexed, 1 when one was refused, 2 for a
// bad command line or an indexer that cannot be made, 3 when the server
// loaded with --dll does not agree to unload at the end.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "com/com_ptr.h"
#include "com/unique_resource.h"
#include "lyrscan_h.h"
#include "testhost/event_host.h"
#include "testhost/host_program.h"
#include "testhost/inproc_server.h"
#include "testhost/registrar/registrar_state.h"

namespace {

using lyrscan::ComPtr;
using lyrscan::UniqueBstr;
using lyrscan::testhost::CEventFactory;
using lyrscan::testhost::Hex;
using lyrscan::testhost::JsonString;
using lyrscan::testhost::RecordedProperty;

std::string TypeName(VARTYPE type) {
  switch (type) {
    case VT_EMPTY: return "VT_EMPTY";
    case VT_NULL: return "VT_NULL";
    case VT_BSTR: return "VT_BSTR";
    case VT_DATE: return "VT_DATE";
    case VT_ERROR: return "VT_ERROR";
    default: return std::to_string(type);
  }
}

// An automation date as ISO 8601; the indexer sends it in UTC.
std::string IsoDate(double date) {
  SYSTEMTIME time{};
  if (!VariantTimeToSystemTime(date, &time)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "\"%04u-%02u-%02uT%02u:%02u:%02uZ\"", time.wYear, time.wMonth, time.wDay, time.wHour,
                time.wMinute, time.wSecond);
  return text;
}

std::string PropertyJson(const RecordedProperty& property) {
  std::string out = "{\"name\":" + JsonString(property.name) + ",\"type\":\"" + TypeName(property.type) + "\"";
  if (property.type == VT_BSTR) out += ",\"value\":" + JsonString(property.text);
  if (property.type == VT_DATE) {
    char number[40];
    std::snprintf(number, sizeof number, "%.10g", property.date);
    out += std::string(",\"value\":") + number + ",\"utc\":" + IsoDate(property.date);
  }
  if (property.type == VT_ERROR) out += ",\"value\":\"" + Hex(property.error) + "\"";
  return out + "}";
}

// The thread's error information, as JSON.
std::string ErrorJson() {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return "null";
  UniqueBstr description;
  UniqueBstr source;
  GUID iid = GUID_NULL;
  info->GetDescription(description.put());
  info->GetSource(source.put());
  info->GetGUID(&iid);
  return "{\"description\":" + JsonString(lyrscan::testhost::BstrText(description.get())) +
         ",\"source\":" + (source.get() ? JsonString(lyrscan::testhost::BstrText(source.get())) : "null") +
         ",\"interface\":" + JsonString(lyrscan::GuidString(iid)) + "}";
}

// Indexes one file through IDispatch as the search host does; false when
// the indexer refused it.
bool IndexOne(IDispatch* indexer, DISPID handle_file, const std::wstring& argument) {
  wchar_t full_path[MAX_PATH * 4];
  const DWORD length = GetFullPathNameW(argument.c_str(), MAX_PATH * 4, full_path, nullptr);
  const std::wstring path = length > 0 && length < MAX_PATH * 4 ? full_path : argument;

  const ComPtr<CEventFactory> factory(CEventFactory::Create());
  SetErrorInfo(0, nullptr);
  const HRESULT hr = lyrscan::testhost::InvokeHandleFile(indexer, path, factory.get(), handle_file);

  std::string line = "{\"file\":" + JsonString(path) + ",\"result\":\"" + Hex(hr) + "\"";
  if (FAILED(hr)) {
    line += ",\"error\":" + ErrorJson();
  } else {
    const auto events = factory->Events();
    line += ",\"properties\":[";
    if (!events.empty()) {
      const auto& properties = events.back()->properties;
      for (std::size_t i = 0; i < properties.size(); ++i) line += (i ? "," : "") + PropertyJson(properties[i]);
    }
    line += "],\"sends\":[";
    if (!events.empty()) {
      const auto& sends = events.back()->sends;
      for (std::size_t i = 0; i < sends.size(); ++i) line += (i ? "," : "") + std::to_string(sends[i]);
    }
    line += "]";
  }
  std::printf("%s}\n", line.c_str());
  std::fflush(stdout);
  return SUCCEEDED(hr);
}

int Usage() {
  std::fprintf(stderr,
               "usage: karhost.exe [--dll PATH | --progid PROGID] FILE...\n"
               "       karhost.exe --list-components\n");
  return 2;
}

// {"id":..., "description":{"Title":...}, "extensions":[...]} per component.
int ListComponents() {
  for (const lyrscan::testhost::Component& component : lyrscan::testhost::ReadComponents()) {
    std::string line = "{\"id\":" + JsonString(component.id) + ",\"description\":{";
    for (std::size_t i = 0; i < component.description.size(); ++i)
      line += (i ? "," : "") + JsonString(component.description[i].first) + ":" +
              JsonString(component.description[i].second);
    line += "},\"extensions\":[";
    for (std::size_t i = 0; i < component.extensions.size(); ++i)
      line += (i ? "," : "") + JsonString(component.extensions[i]);
    std::printf("%s]}\n", line.c_str());
  }
  std::fflush(stdout);
  return 0;
}

int Fail(const char* what, HRESULT hr) {
  std::fprintf(stderr, "karhost: %s failed: %s\n", what, Hex(hr).c_str());
  return 2;
}

int Run(const std::vector<std::wstring>& arguments) {
  std::wstring dll;
  std::wstring progid;
  std::vector<std::wstring> files;
  if (arguments.size() == 1 && arguments[0] == L"--list-components") return ListComponents();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == L"--dll") {
      if (++i == arguments.size()) return Usage();
      dll = arguments[i];
    } else if (arguments[i] == L"--progid") {
      if (++i == arguments.size()) return Usage();
      progid = arguments[i];
    } else {
      files.push_back(arguments[i]);
    }
  }
  if (files.empty() || (!dll.empty() && !progid.empty())) return Usage();

  // Freed after the indexer is released; kept loaded when it will not unload.
  std::optional<lyrscan::testhost::InprocServer> server;
  ComPtr<IDispatch> indexer;
  if (!dll.empty()) {
    server.emplace(dll);
    if (FAILED(server->LoadResult())) return Fail("LoadLibrary", server->LoadResult());
    ComPtr<IClassFactory> factory;
    HRESULT hr = server->GetClassObject(CLSID_CKarIndexer, IID_IClassFactory, factory.put_void());
    if (FAILED(hr)) return Fail("DllGetClassObject", hr);
    hr = factory->CreateInstance(nullptr, IID_IDispatch, indexer.put_void());
    if (FAILED(hr)) return Fail("CreateInstance", hr);
  } else {
    CLSID clsid = CLSID_CKarIndexer;
    if (!progid.empty()) {
      const HRESULT hr = CLSIDFromProgID(progid.c_str(), &clsid);
      if (FAILED(hr)) return Fail("CLSIDFromProgID", hr);
    }
    const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, indexer.put_void());
    if (FAILED(hr)) return Fail("CoCreateInstance", hr);
  }

  wchar_t name[] = L"HandleFile";
  LPOLESTR names[] = {name};
  DISPID handle_file = DISPID_UNKNOWN;
  HRESULT hr = indexer->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &handle_file);
  if (FAILED(hr)) return Fail("GetIDsOfNames", hr);

  bool all_indexed = true;
  for (const std::wstring& file : files) all_indexed = IndexOne(indexer.get(), handle_file, file) && all_indexed;
  indexer.reset();
  // Everything is released: the server must agree to unload, and does.
  if (server && server->CanUnloadNow() != S_OK) {
    std::fprintf(stderr, "karhost: the server is still in use after the last release\n");
    server->Keep();
    return 3;
  }
  return all_indexed ? 0 : 1;
}

}  // namespace

int main() { return lyrscan::testhost::RunHost(Run); }
