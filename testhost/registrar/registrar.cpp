// The stand-in for the search host's component registrar: an in-process
// server of its own, registered under the host's registrar class, that keeps
// what it is given (registrar_state.h) and reacts as it is told.
#include <windows.h>
#include <oleauto.h>

#include <new>
#include <string>
#include <vector>

#include "com/boundary.h"
#include "com/com_ptr.h"
#include "com/guid_text.h"
#include "com/module_lifetime.h"
#include "com/module_path.h"
#include "com/unique_resource.h"
#include "registration/registry_table.h"
#include "registration/search_host_registrar.h"
#include "testhost/registrar/registrar_state.h"
#include "testhost/text.h"

namespace lyrscan::testhost {
namespace {

std::wstring Hex(unsigned value) {
  wchar_t buffer[16];
  swprintf(buffer, 16, L"0x%X", value);
  return buffer;
}

// IDispatch is there for the slot order only; nothing calls it by name.
template <typename Interface>
class DispatchObject : public Interface {
 public:
  DispatchObject() { LockModule(); }
  virtual ~DispatchObject() { UnlockModule(); }

  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG count = InterlockedDecrement(&references_);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

 protected:
  HRESULT Answer(REFIID iid, REFIID own, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDispatch && iid != own) return E_NOINTERFACE;
    *object = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }

 private:
  LONG references_ = 1;
};

class Registration final : public DispatchObject<IComponentRegistration> {
 public:
  explicit Registration(std::wstring id) : id_(std::move(id)) {}
  ~Registration() override { RecordCall({kRegistrationReleased, id_}); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return Answer(iid, IID_IDispatch, object);
  }
  HRESULT STDMETHODCALLTYPE AddFileExtension(BSTR extension) override try {
    const std::wstring text = BstrText(extension);
    RecordCall({kAddFileExtension, text});
    const RegistrarBehaviour behaviour = ReadBehaviour();
    if (!behaviour.refused_extension.empty() && text == behaviour.refused_extension) return behaviour.refusal_code;
    AddComponentExtension(id_, text);
    return behaviour.success_code;
  }
  LYRSCAN_CATCH_RETURN()

 private:
  std::wstring id_;
};

// The description as text, in the order the header describes, and the
// components' name and value pairs when it is an array of strings.
Call DescribeAddComponent(const std::wstring& id, const VARIANT& description, Component& component) {
  Call call{kAddComponent, id, Hex(V_VT(&description))};
  if (V_VT(&description) != (VT_ARRAY | VT_VARIANT) || V_ARRAY(&description) == nullptr) return call;
  SAFEARRAY* array = V_ARRAY(&description);
  LONG lower = 0;
  LONG upper = -1;
  const UINT dimensions = SafeArrayGetDim(array);
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  call.push_back(std::to_wstring(dimensions));
  call.push_back(std::to_wstring(lower));
  call.push_back(std::to_wstring(upper - lower + 1));
  std::wstring name;
  for (LONG index = lower; dimensions == 1 && index <= upper; ++index) {
    UniqueVariant element;
    if (SafeArrayGetElement(array, &index, element.put()) < 0 || V_VT(&element.get()) != VT_BSTR) {
      call.push_back(L"<" + Hex(V_VT(&element.get())) + L">");
    } else {
      call.push_back(BstrText(V_BSTR(&element.get())));
      if ((index - lower) % 2 == 0)
        name = call.back();
      else
        component.description.emplace_back(name, call.back());
    }
  }
  return call;
}

class Registrar final : public DispatchObject<IComponentRegistrar> {
 public:
  ~Registrar() override { RecordCall({kRegistrarReleased}); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return Answer(iid, IID_IComponentRegistrar, object);
  }
  HRESULT STDMETHODCALLTYPE AddComponent(BSTR component_id, VARIANT description, IDispatch** registration) override
      try {
    if (registration == nullptr) return E_POINTER;
    *registration = nullptr;
    Component component;
    component.id = BstrText(component_id);
    RecordCall(DescribeAddComponent(component.id, description, component));
    const RegistrarBehaviour behaviour = ReadBehaviour();
    // A failing host still hands out an object here, which the caller must release.
    if (behaviour.add_component_failure < 0 || !behaviour.no_registration) {
      Registration* object = new (std::nothrow) Registration(component.id);
      if (object == nullptr) return E_OUTOFMEMORY;
      *registration = object;
    }
    if (behaviour.add_component_failure < 0) return behaviour.add_component_failure;
    StoreComponent(component);
    return behaviour.success_code;
  }
  LYRSCAN_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE RemoveComponent(BSTR component_id) override try {
    const std::wstring id = BstrText(component_id);
    RecordCall({kRemoveComponent, id});
    const RegistrarBehaviour behaviour = ReadBehaviour();
    if (behaviour.remove_component_failure < 0) return behaviour.remove_component_failure;
    DropComponent(id);
    return behaviour.success_code;
  }
  LYRSCAN_CATCH_RETURN()
};

class ClassFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  // The factory is static: its references only keep the module loaded.
  ULONG STDMETHODCALLTYPE AddRef() override {
    LockModule();
    return 2;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    UnlockModule();
    return 1;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override try {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    const ComPtr<Registrar> registrar(new (std::nothrow) Registrar());
    if (!registrar) return E_OUTOFMEMORY;
    return registrar->QueryInterface(iid, object);
  }
  LYRSCAN_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    ::lyrscan::LockServer(lock != FALSE);
    return S_OK;
  }
};

ClassFactory class_factory;

}  // namespace
}  // namespace lyrscan::testhost

using namespace lyrscan;
using namespace lyrscan::testhost;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH: DisableThreadLibraryCalls(instance); return StartModule(instance) ? TRUE : FALSE;
    // At the end of the process other threads may have stopped anywhere.
    case DLL_PROCESS_DETACH:
      if (reserved == nullptr) StopModule();
      return TRUE;
    default: return TRUE;
  }
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) try {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid != lyrscan::CLSID_ComponentRegistrar) return CLASS_E_CLASSNOTAVAILABLE;
  return class_factory.QueryInterface(iid, object);
}
LYRSCAN_CATCH_RETURN()

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() try { return ModuleInUse() ? S_FALSE : S_OK; }
LYRSCAN_CATCH_RETURN()

// Registers the stand-in under the host's registrar class, with the walk
// the modules use.
std::vector<RegistryEntry> RegistrarEntries() {
  static constexpr EntryRow kRows[] = {
      {0, L"CLSID", nullptr, nullptr, KeyKind::kNeverRemoved, true},
      {1, L"%Class%", nullptr, L"lyrscan test host component registrar", KeyKind::kReplaced, true},
      {2, L"InprocServer32", nullptr, L"%Module%", KeyKind::kOrdinary, false},
      {2, nullptr, L"ThreadingModel", L"Both", KeyKind::kOrdinary, false},
  };
  RegistryTexts texts;
  texts.Set(L"Class", GuidString(CLSID_ComponentRegistrar));
  texts.Set(L"Module", ModuleFilePath(ModuleInstance()));
  std::vector<RegistryEntry> entries;
  AppendEntries(kRows, texts, entries);
  return entries;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() try {
  return WriteEntries(HKEY_CLASSES_ROOT, RegistrarEntries());
}
LYRSCAN_CATCH_RETURN()

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() try {
  return RemoveEntries(HKEY_CLASSES_ROOT, RegistrarEntries());
}
LYRSCAN_CATCH_RETURN()
