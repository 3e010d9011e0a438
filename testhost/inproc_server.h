// An in-process server loaded from a path, as a host loads a registered
// module: its class objects, instances and registration through its
// exports. The one module loader of the stand-in hosts and the tests.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <string>

#include "com/module_path.h"

namespace lyrscan::testhost {

// Freed with the object, or kept to the end of the process: what a server
// that will not unload still holds may be in use.
enum class Unload { kWithObject, kNever };

class InprocServer {
 public:
  explicit InprocServer(const std::wstring& module, Unload unload = Unload::kWithObject)
      : path_(module), module_(LoadLibraryW(module.c_str())), unload_(unload) {
    if (module_ == nullptr)
      load_result_ = HRESULT_FROM_WIN32(GetLastError());
    else
      path_ = ModuleFilePath(module_);
  }
  ~InprocServer() {
    if (module_ != nullptr && unload_ == Unload::kWithObject) FreeLibrary(module_);
  }
  InprocServer(const InprocServer&) = delete;
  InprocServer& operator=(const InprocServer&) = delete;

  HRESULT LoadResult() const { return load_result_; }
  bool Loaded() const { return module_ != nullptr; }
  HMODULE Handle() const { return module_; }
  // The path it was loaded from, as the system names it once loaded.
  const std::wstring& Path() const { return path_; }
  void Keep() { unload_ = Unload::kNever; }

  // DllGetClassObject, its arguments passed on as they are (a null `object`
  // included, for the tests).
  HRESULT GetClassObject(REFCLSID class_id, REFIID iid, void** object) const {
    if (module_ == nullptr) {
      if (object != nullptr) *object = nullptr;
      return load_result_;
    }
    using Export = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const auto get_class_object = reinterpret_cast<Export>(Find("DllGetClassObject"));
    if (get_class_object == nullptr) {
      if (object != nullptr) *object = nullptr;
      return HRESULT_FROM_WIN32(GetLastError());
    }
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

  // The answer of DllCanUnloadNow; S_OK when nothing was loaded.
  HRESULT CanUnloadNow() const { return module_ == nullptr ? S_OK : Call("DllCanUnloadNow"); }
  HRESULT RegisterServer() const { return Call("DllRegisterServer"); }
  HRESULT UnregisterServer() const { return Call("DllUnregisterServer"); }

 private:
  void* Find(const char* name) const {
    return module_ != nullptr ? reinterpret_cast<void*>(GetProcAddress(module_, name)) : nullptr;
  }
  // An export without arguments; E_NOTIMPL when it is missing.
  HRESULT Call(const char* name) const {
    using Export = HRESULT(STDAPICALLTYPE*)();
    const auto function = reinterpret_cast<Export>(Find(name));
    return function == nullptr ? E_NOTIMPL : function();
  }

  std::wstring path_;
  HMODULE module_;
  Unload unload_;
  HRESULT load_result_ = S_OK;
};

}  // namespace lyrscan::testhost
