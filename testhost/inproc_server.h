// An in-process server loaded from a path, as a host loads a registered
// module: its class objects and instances through its exports.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <string>

namespace lyrscan::testhost {

// The module at `module`, loaded for the life of this object.
class InprocServer {
 public:
  explicit InprocServer(const std::wstring& module) : module_(LoadLibraryW(module.c_str())) {
    if (module_ == nullptr) load_result_ = HRESULT_FROM_WIN32(GetLastError());
  }
  ~InprocServer() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  InprocServer(const InprocServer&) = delete;
  InprocServer& operator=(const InprocServer&) = delete;

  HRESULT LoadResult() const { return load_result_; }

  // DllGetClassObject.
  HRESULT GetClassObject(REFCLSID class_id, REFIID iid, void** object) const {
    *object = nullptr;
    if (module_ == nullptr) return load_result_;
    using Export = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const auto get_class_object = reinterpret_cast<Export>(Find("DllGetClassObject"));
    if (get_class_object == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    return get_class_object(class_id, iid, object);
  }

  // DllGetClassObject, then CreateInstance.
  HRESULT Create(REFCLSID class_id, REFIID iid, void** object) const {
    IClassFactory* factory = nullptr;
    HRESULT hr = GetClassObject(class_id, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    *object = nullptr;
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(nullptr, iid, object);
    factory->Release();
    return hr;
  }

  // DllCanUnloadNow answers S_OK.
  bool CanUnloadNow() const {
    if (module_ == nullptr) return true;
    using Export = HRESULT(STDAPICALLTYPE*)();
    const auto can_unload = reinterpret_cast<Export>(Find("DllCanUnloadNow"));
    return can_unload != nullptr && can_unload() == S_OK;
  }

  // Leaves the module loaded for the rest of the process: what a server that
  // will not unload still holds may be in use.
  void Keep() { module_ = nullptr; }

 private:
  void* Find(const char* name) const { return reinterpret_cast<void*>(GetProcAddress(module_, name)); }

  HMODULE module_ = nullptr;
  HRESULT load_result_ = S_OK;
};

}  // namespace lyrscan::testhost
