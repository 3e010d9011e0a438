// lyrscan-reindex.exe PATTERN...: asks Windows Search to index again the
// files whose addresses match each pattern ("*.kar"), through the system
// catalog of its search manager. The setups run it after installing and
// after uninstalling, so that songs are read by the filter that is there.
//
// Exit code: 0 when every request was taken; 1 when Windows Search is not
// there (not installed, or its service disabled or stopped); 2 for a usage
// error; else the result code of the request that failed.
#include <windows.h>
#include <objbase.h>
#include <propidl.h>

#include <cwchar>

namespace {

// The search manager's interfaces, as far as the catalog's re-index of
// matching addresses; the slots before the ones called keep their places.
struct ISearchCatalogManager : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetParameter(LPCWSTR name, PROPVARIANT** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetParameter(LPCWSTR name, PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCatalogStatus(int* status, int* paused_reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reindex() = 0;
  virtual HRESULT STDMETHODCALLTYPE ReindexMatchingURLs(LPCWSTR pattern) = 0;
};

struct ISearchManager : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetIndexerVersionStr(LPWSTR* version) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIndexerVersion(DWORD* major, DWORD* minor) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetParameter(LPCWSTR name, PROPVARIANT** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetParameter(LPCWSTR name, const PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ProxyName(LPWSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BypassList(LPWSTR* list) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProxy(int access, BOOL local_bypass, DWORD port, LPCWSTR name,
                                             LPCWSTR bypass_list) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCatalog(LPCWSTR catalog, ISearchCatalogManager** manager) = 0;
};

constexpr CLSID kSearchManagerClass = {0x7D096C5F, 0xAC08, 0x4F1F, {0xBE, 0xB7, 0x5C, 0x22, 0xC5, 0x17, 0xCE, 0x39}};
constexpr IID kSearchManagerInterface = {0xAB310581, 0xAC80, 0x11D1, {0x8D, 0xF3, 0x00, 0xC0, 0x4F, 0xB6, 0xEF, 0x69}};

constexpr int kRequested = 0;
constexpr int kNoSearchService = 1;
constexpr int kUsage = 2;

// The results by which Windows says its search is not there, rather than
// that it refused.
bool MeansNoSearchService(HRESULT hr) {
  return hr == REGDB_E_CLASSNOTREG || hr == CO_E_SERVER_EXEC_FAILURE || hr == CO_E_SERVER_START_TIMEOUT ||
         hr == HRESULT_FROM_WIN32(ERROR_SERVICE_DISABLED) || hr == HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE) ||
         hr == HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST) || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

template <typename T>
void Release(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

int Request(int count, wchar_t** patterns) {
  ISearchManager* manager = nullptr;
  HRESULT hr = CoCreateInstance(kSearchManagerClass, nullptr, CLSCTX_LOCAL_SERVER, kSearchManagerInterface,
                                reinterpret_cast<void**>(&manager));
  if (FAILED(hr)) {
    std::fwprintf(stderr, L"lyrscan-reindex: no Windows Search here (0x%08lX)\n", static_cast<unsigned long>(hr));
    return MeansNoSearchService(hr) ? kNoSearchService : static_cast<int>(hr);
  }
  ISearchCatalogManager* catalog = nullptr;
  hr = manager->GetCatalog(L"SystemIndex", &catalog);
  for (int i = 0; SUCCEEDED(hr) && i < count; ++i) {
    hr = catalog->ReindexMatchingURLs(patterns[i]);
    if (FAILED(hr)) {
      std::fwprintf(stderr, L"lyrscan-reindex: %ls refused (0x%08lX)\n", patterns[i], static_cast<unsigned long>(hr));
    }
  }
  Release(catalog);
  Release(manager);
  if (FAILED(hr)) return MeansNoSearchService(hr) ? kNoSearchService : static_cast<int>(hr);
  return kRequested;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fwprintf(stderr, L"usage: lyrscan-reindex PATTERN...   (for example *.kar)\n");
    return kUsage;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return kUsage;
  const int result = Request(argc - 1, argv + 1);
  CoUninitialize();
  return result;
}
