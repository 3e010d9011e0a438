// The stand-in for the search host's component registrar: an in-process
// server of its own, registered under the host's registrar class, that keeps
// what it is given (registrar_state.h) and reacts as it is told.
#include <windows.h>
#include <oleauto.h>

#include <new>
#include <string>
#include <vector>

#include "com/boundary.h"
#include "com/class_factory.h"
#include "com/com_object.h"
#include "com/com_ptr.h"
#include "com/guid_text.h"
#include "com/module_exports.h"
#include "com/module_lifetime.h"
#include "com/module_path.h"
#include "com/unique_resource.h"
#include "registration/registry_table.h"
#include "registration/search_host_registrar.h"
#include "testhost/registrar/registrar_state.h"
#include "testhost/text.h"

namespace lyrscan::testhost {
namespace {

// A variant type as the record shows it: 0x and its hex digits.
std::wstring VarTypeText(unsigned value) {
  wchar_t buffer[16];
  // An array of variants, VT_ARRAY | VT_VARIANT, becomes "0x200C" and a VT_BSTR "0x8".
  swprintf(buffer, 16, L"0x%X", value);
  return buffer;
}

// IDispatch is there for the slot order only; nothing calls it by name.
template <typename Self, typename Interface>
class DispatchObject : public ComObject<Self, Interface> {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    // Zero type descriptions agrees with GetTypeInfo below, which has none to give.
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    // The out pointer is cleared so that a caller ignoring the error does not release a stray
    // value.
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

// What AddComponent hands out: it carries the component's id, so that each extension added through
// it is stored under that component.
class Registration final : public DispatchObject<Registration, IComponentRegistration> {
 public:
  explicit Registration(std::wstring id) : id_(std::move(id)) {}
  // Destruction is logged too, so a caller that leaks its reference shows up as a missing entry in
  // the record.
  ~Registration() { RecordCall({kRegistrationReleased, id_}); }

  static std::span<const InterfaceEntry<Registration>> Interfaces() noexcept {
    // The interface's own identifier has no row here, so the object is reached as IUnknown or
    // IDispatch, both through the same interface pointer.
    static constexpr InterfaceEntry<Registration> kTable[] = {
        {&IID_IUnknown, &InterfaceOf<Registration, IComponentRegistration>},
        {&IID_IDispatch, &InterfaceOf<Registration, IComponentRegistration>},
    };
    return kTable;
  }
  HRESULT STDMETHODCALLTYPE AddFileExtension(BSTR extension) override try {
    const std::wstring text = BstrText(extension);
    // Recorded before the behaviour is consulted, so that refused calls appear in the record as
    // well.
    RecordCall({kAddFileExtension, text});
    const RegistrarBehaviour behaviour = ReadBehaviour();
    // An empty setting means that nothing is refused; without that test an empty extension would
    // match it. The comparison is exact, so ".KAR" passes when ".kar" is refused. A refusal leaves
    // the stored list unchanged.
    if (!behaviour.refused_extension.empty() && text == behaviour.refused_extension) return behaviour.refusal_code;
    AddComponentExtension(id_, text);
    return behaviour.success_code;
  }
  // The handler of the function try block: the string work above can throw, and a C++ exception
  // must not cross a COM call.
  LYRSCAN_CATCH_RETURN()

 private:
  std::wstring id_;
};

// The description as text, in the order the header describes, and the
// components' name and value pairs when it is an array of strings.
Call DescribeAddComponent(const std::wstring& id, const VARIANT& description, Component& component) {
  Call call{kAddComponent, id, VarTypeText(V_VT(&description))};
  // Any other type, or a null array, leaves a record of three texts and no description pairs.
  if (V_VT(&description) != (VT_ARRAY | VT_VARIANT) || V_ARRAY(&description) == nullptr) return call;
  SAFEARRAY* array = V_ARRAY(&description);
  // These defaults describe an empty array: if the bounds cannot be read, the count is 0 and the
  // loop does not run.
  LONG lower = 0;
  LONG upper = -1;
  const UINT dimensions = SafeArrayGetDim(array);
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  call.push_back(std::to_wstring(dimensions));
  call.push_back(std::to_wstring(lower));
  // Both bounds are inclusive, so 0 to 3 gives 4 elements.
  call.push_back(std::to_wstring(upper - lower + 1));
  std::wstring name;
  // SafeArrayGetElement needs one index per dimension, so only one-dimensional arrays are read.
  // Others are recorded by their dimension count and first bounds.
  for (LONG index = lower; dimensions == 1 && index <= upper; ++index) {
    UniqueVariant element;
    if (SafeArrayGetElement(array, &index, element.put()) < 0 || V_VT(&element.get()) != VT_BSTR) {
      // An element that is no string keeps its place in the record as its type, such as "<0x3>"
      // for a VT_I4, and adds no pair.
      call.push_back(L"<" + VarTypeText(V_VT(&element.get())) + L">");
    } else {
      call.push_back(BstrText(V_BSTR(&element.get())));
      // Names and values alternate, counted from the lower bound: in an array starting at 1,
      // element 1 is a name and element 2 its value.
      if ((index - lower) % 2 == 0)
        name = call.back();
      else
        component.description.emplace_back(name, call.back());
    }
  }
  return call;
}

class Registrar final : public DispatchObject<Registrar, IComponentRegistrar> {
 public:
  Registrar() = default;
  ~Registrar() { RecordCall({kRegistrarReleased}); }

  static std::span<const InterfaceEntry<Registrar>> Interfaces() noexcept {
    // Unlike Registration, this object also answers to its own interface identifier.
    static constexpr InterfaceEntry<Registrar> kTable[] = {
        {&IID_IUnknown, &InterfaceOf<Registrar, IComponentRegistrar>},
        {&IID_IDispatch, &InterfaceOf<Registrar, IComponentRegistrar>},
        {&IID_IComponentRegistrar, &InterfaceOf<Registrar, IComponentRegistrar>},
    };
    return kTable;
  }
  HRESULT STDMETHODCALLTYPE AddComponent(BSTR component_id, VARIANT description, IDispatch** registration) override
      try {
    if (registration == nullptr) return E_POINTER;
    *registration = nullptr;
    Component component;
    component.id = BstrText(component_id);
    // DescribeAddComponent fills component.description besides building the record, so it must run
    // before StoreComponent.
    RecordCall(DescribeAddComponent(component.id, description, component));
    const RegistrarBehaviour behaviour = ReadBehaviour();
    // A failing host still hands out an object here, which the caller must release.
    if (behaviour.add_component_failure < 0 || !behaviour.no_registration) {
      // The no_registration setting counts only when the call succeeds: the caller then gets a
      // success code with a null object.
      Registration* object = new (std::nothrow) Registration(component.id);
      if (object == nullptr) return E_OUTOFMEMORY;
      *registration = object;
    }
    // From here a configured failure returns without storing the component, although the call is
    // on record.
    if (behaviour.add_component_failure < 0) return behaviour.add_component_failure;
    // The component has no extensions yet; they arrive through AddFileExtension. A component
    // already stored under this id is replaced, its extensions included.
    StoreComponent(component);
    return behaviour.success_code;
  }
  LYRSCAN_CATCH_RETURN()
  HRESULT STDMETHODCALLTYPE RemoveComponent(BSTR component_id) override try {
    const std::wstring id = BstrText(component_id);
    RecordCall({kRemoveComponent, id});
    const RegistrarBehaviour behaviour = ReadBehaviour();
    if (behaviour.remove_component_failure < 0) return behaviour.remove_component_failure;
    // The deletion's outcome is not checked, so removing an unknown id also answers success_code.
    DropComponent(id);
    return behaviour.success_code;
  }
  LYRSCAN_CATCH_RETURN()
};

// Only the registrar can be created by class; Registration objects come from AddComponent alone.
ClassEntry class_table[] = {{&CLSID_ComponentRegistrar, &CreateClassFactory<Registrar>}};

}  // namespace
}  // namespace lyrscan::testhost

namespace lyrscan {

std::span<ClassEntry> ModuleClasses() noexcept { return testhost::class_table; }

// There is nothing to release: behaviour and components are read from the registry whenever they
// are needed.
void ReleaseModuleCaches() noexcept {}

}  // namespace lyrscan

using namespace lyrscan;
using namespace lyrscan::testhost;

// Registers the stand-in under the host's registrar class, with the walk
// the modules use.
std::vector<RegistryEntry> RegistrarEntries() {
  // CLSID is shared by every COM class on the system, hence kNeverRemoved; only the class's own
  // key beneath it may go.
  static constexpr EntryRow kRows[] = {
      {0, L"CLSID", nullptr, nullptr, KeyKind::kNeverRemoved, true},
      {1, L"%Class%", nullptr, L"lyrscan test host component registrar", KeyKind::kReplaced, true},
      {2, L"InprocServer32", nullptr, L"%Module%", KeyKind::kOrdinary, false},
      {2, nullptr, L"ThreadingModel", L"Both", KeyKind::kOrdinary, false},
  };
  RegistryTexts texts;
  // These supply the %Class% and %Module% placeholders of the rows, the latter with this DLL's own
  // path.
  texts.Set(L"Class", GuidString(CLSID_ComponentRegistrar));
  texts.Set(L"Module", ModuleFilePath(ModuleInstance()));
  std::vector<RegistryEntry> entries;
  AppendEntries(kRows, texts, entries);
  return entries;
}

// Registration and removal build their entries with the same function, which keeps the two in
// step.
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() try {
  return WriteEntries(HKEY_CLASSES_ROOT, RegistrarEntries());
}
LYRSCAN_CATCH_RETURN()

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() try {
  return RemoveEntries(HKEY_CLASSES_ROOT, RegistrarEntries());
}
LYRSCAN_CATCH_RETURN()
