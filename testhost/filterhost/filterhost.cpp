// filterhost: a stand-in for the Windows indexer's filter host. It finds the
// filter of each file's extension through the registry as the indexer does,
// creates it from the registered module, loads the file by stream and by
// path, and prints every chunk as one JSON line per load.
//
//   filterhost.exe [--stream | --path] [--buffer N] FILE...
//   filterhost.exe --resolve EXTENSION
//
// --buffer N takes the text N characters at a time (default 4096).
// --resolve prints the registry chain for EXTENSION (".kar").
//
// Exit code: 0 when every load succeeded, 1 when one failed, 2 for a bad
// command line or a filter that cannot be made, 3 when the module does not
// agree to unload at the end, 4 when no filter is registered.
#include <windows.h>
#include <filter.h>
#include <filterr.h>
#include <shlwapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "testhost/filterhost/registered_server.h"

namespace lyrscan::testhost {
namespace {

// What the Windows indexer asks of a filter.
constexpr ULONG kInitFlags = IFILTER_INIT_CANON_PARAGRAPHS | IFILTER_INIT_HARD_LINE_BREAKS |
                             IFILTER_INIT_CANON_HYPHENS | IFILTER_INIT_CANON_SPACES |
                             IFILTER_INIT_APPLY_INDEX_ATTRIBUTES | IFILTER_INIT_APPLY_CRAWL_ATTRIBUTES |
                             IFILTER_INIT_APPLY_OTHER_ATTRIBUTES | IFILTER_INIT_INDEXING_ONLY;

std::string ValueJson(const PROPVARIANT& value) {
  if (value.vt == VT_LPWSTR) return "\"VT_LPWSTR\",\"value\":" + JsonString(value.pwszVal ? value.pwszVal : L"");
  return std::to_string(value.vt);
}

// Every chunk of a loaded filter; the text in pieces of `buffer` characters.
std::string Chunks(IFilter* filter, ULONG buffer_size, HRESULT& end) {
  std::string out = "[";
  ULONG init_flags = 0;
  end = filter->Init(kInitFlags, 0, nullptr, &init_flags);
  if (FAILED(end)) return out + "]";
  std::vector<WCHAR> buffer(buffer_size);
  for (bool first = true;; first = false) {
    STAT_CHUNK chunk{};
    end = filter->GetChunk(&chunk);
    if (FAILED(end)) break;
    out += first ? "{" : ",{";
    out += "\"id\":" + std::to_string(chunk.idChunk) + ",\"break\":" + std::to_string(chunk.breakType) +
           ",\"locale\":" + std::to_string(chunk.locale) +
           ",\"set\":" + JsonString(GuidString(chunk.attribute.guidPropSet)) +
           ",\"pid\":" + std::to_string(chunk.attribute.psProperty.propid);
    if (chunk.flags & CHUNK_TEXT) {
      std::wstring text;
      int pieces = 0;
      HRESULT hr = S_OK;
      for (;;) {
        ULONG length = buffer_size;
        hr = filter->GetText(&length, buffer.data());
        if (FAILED(hr)) break;
        text.append(buffer.data(), length);
        ++pieces;
        if (hr == FILTER_S_LAST_TEXT) break;
      }
      out += ",\"kind\":\"text\",\"text\":" + JsonString(text) + ",\"pieces\":" + std::to_string(pieces) +
             ",\"text_end\":\"" + Hex(hr) + "\"";
    }
    if (chunk.flags & CHUNK_VALUE) {
      PROPVARIANT* value = nullptr;
      const HRESULT hr = filter->GetValue(&value);
      out += ",\"kind\":\"value\",\"get_value\":\"" + Hex(hr) + "\"";
      if (SUCCEEDED(hr) && value != nullptr) {
        out += ",\"type\":" + ValueJson(*value);
        PropVariantClear(value);
        CoTaskMemFree(value);
      }
    }
    out += "}";
  }
  return out + "]";
}

// Loads `path` into a new filter by stream or by path and prints its chunks;
// false when the load failed.
bool FilterOne(const InprocServer& server, REFCLSID filter_class, const std::wstring& path, bool by_stream,
               ULONG buffer_size) {
  std::string line = "{\"file\":" + JsonString(path) + ",\"by\":\"" + (by_stream ? "stream" : "path") + "\"";
  IFilter* filter = nullptr;
  HRESULT hr = server.Create(filter_class, IID_IFilter, reinterpret_cast<void**>(&filter));
  if (FAILED(hr)) {
    std::printf("%s,\"create\":\"%s\"}\n", line.c_str(), Hex(hr).c_str());
    return false;
  }
  if (by_stream) {
    IPersistStream* persist = nullptr;
    IStream* stream = nullptr;
    hr = filter->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist));
    if (SUCCEEDED(hr))
      hr = SHCreateStreamOnFileEx(path.c_str(), STGM_READ | STGM_SHARE_DENY_NONE, 0, FALSE, nullptr, &stream);
    if (SUCCEEDED(hr)) hr = persist->Load(stream);
    if (stream) stream->Release();
    if (persist) persist->Release();
  } else {
    IPersistFile* persist = nullptr;
    hr = filter->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist));
    if (SUCCEEDED(hr)) hr = persist->Load(path.c_str(), STGM_READ);
    if (persist) persist->Release();
  }
  line += ",\"load\":\"" + Hex(hr) + "\"";
  if (SUCCEEDED(hr)) {
    HRESULT end = S_OK;
    const std::string chunks = Chunks(filter, buffer_size, end);
    line += ",\"chunks\":" + chunks + ",\"end\":\"" + Hex(end) + "\"";
  }
  filter->Release();
  std::printf("%s}\n", line.c_str());
  std::fflush(stdout);
  return SUCCEEDED(hr);
}

int Usage() {
  std::fprintf(stderr,
               "usage: filterhost.exe [--stream | --path] [--buffer N] FILE...\n"
               "       filterhost.exe --resolve EXTENSION\n");
  return 2;
}

int Run(const std::vector<std::wstring>& arguments) {
  if (arguments.size() == 2 && arguments[0] == L"--resolve") {
    const Resolution resolution = ResolveFilter(arguments[1]);
    std::printf("%s\n", ResolutionJson(arguments[1], resolution).c_str());
    return SUCCEEDED(resolution.result) ? 0 : 4;
  }
  bool by_stream = true;
  bool by_path = true;
  ULONG buffer_size = 4096;
  std::vector<std::wstring> files;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == L"--stream") {
      by_path = false;
    } else if (arguments[i] == L"--path") {
      by_stream = false;
    } else if (arguments[i] == L"--buffer") {
      if (++i == arguments.size()) return Usage();
      buffer_size = static_cast<ULONG>(std::wcstoul(arguments[i].c_str(), nullptr, 10));
      if (buffer_size == 0) return Usage();
    } else {
      files.push_back(arguments[i]);
    }
  }
  if (files.empty() || (!by_stream && !by_path)) return Usage();

  return ForEachRegisteredFile("filterhost", files, ResolveFilter,
                               [&](const InprocServer& server, REFCLSID filter_class, const std::wstring& file) {
                                 bool loaded = true;
                                 if (by_stream) loaded = FilterOne(server, filter_class, file, true, buffer_size);
                                 if (by_path)
                                   loaded = FilterOne(server, filter_class, file, false, buffer_size) && loaded;
                                 return loaded;
                               });
}

}  // namespace
}  // namespace lyrscan::testhost

int main() { return lyrscan::testhost::RunHost(lyrscan::testhost::Run); }
