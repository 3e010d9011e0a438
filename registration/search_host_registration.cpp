/*
 * Adds a component to the search host, or removes it, through a registrar object created for each
 * call. Registering packs the texts into an array of variants, adds the component under its class
 * identifier's text, then adds the file extensions one by one through the object AddComponent
 * hands back. When an extension is refused, the component is removed again. COM must already be
 * initialized on the calling thread.
 */
#include "registration/search_host_registration.h"

#include <objbase.h>
#include <oleauto.h>

#include <string>

#include "com/boundary.h"
#include "com/com_ptr.h"
#include "com/guid_text.h"
#include "com/unique_resource.h"
#include "platform/failure.h"
#include "registration/search_host_registrar.h"

namespace lyrscan {
namespace {

// In-process server, in-process handler and local server.
constexpr DWORD kRegistrarContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;
constexpr LONG kDescriptionLength = 6;

HRESULT CreateRegistrar(ComPtr<IComponentRegistrar>& registrar) {
  return CoCreateInstance(CLSID_ComponentRegistrar, nullptr, kRegistrarContext, IID_IComponentRegistrar,
                          registrar.put_void());
}

// A one-dimensional array of six string variants from index 0: the names
// and values of the title, the description and the icon.
UniqueSafeArray NewDescription(const wchar_t* title, const wchar_t* description, const wchar_t* icon) {
  SAFEARRAYBOUND bound{static_cast<ULONG>(kDescriptionLength), 0};
  UniqueSafeArray array(SafeArrayCreate(VT_VARIANT, 1, &bound));
  if (!array) throw Failure(E_OUTOFMEMORY);
  // Names stand at even indexes with their values just after: the title at 1, the description at
  // 3, the icon at 5.
  const wchar_t* const texts[kDescriptionLength] = {L"Title", title, L"Description", description, L"Icon", icon};
  for (LONG index = 0; index < kDescriptionLength; ++index) {
    UniqueVariant element;
    // The string goes in before the type tag, so if NewBstr throws, the variant is not yet marked
    // as holding one.
    V_BSTR(&element.get()) = NewBstr(texts[index]).release();
    V_VT(&element.get()) = VT_BSTR;
    const HRESULT result = SafeArrayPutElement(array.get(), &index, &element.get());  // copies the string
    if (result < 0) throw Failure(result);
  }
  return array;
}

HRESULT Register(const CLSID& class_id, const wchar_t* title, const wchar_t* description, const wchar_t* icon,
                 LONG extension_count, const wchar_t* const* extensions) {
  ComPtr<IComponentRegistrar> registrar;
  HRESULT result = CreateRegistrar(registrar);
  if (result < 0) return result;

  const UniqueSafeArray array = NewDescription(title, description, icon);
  const std::wstring id = GuidString(class_id);
  const UniqueBstr component_id = NewBstr(id.c_str());
  UniqueVariant description_value;
  // The variant gets a copy, so it and `array` each own a separate array. Its type is set only
  // once the copy has succeeded.
  result = SafeArrayCopy(array.get(), &V_ARRAY(&description_value.get()));
  if (result < 0) throw Failure(result);
  V_VT(&description_value.get()) = VT_ARRAY | VT_VARIANT;

  ComPtr<IDispatch> registration;
  // The variant goes by value: the registrar reads it, this call still owns it.
  result = registrar->AddComponent(component_id.get(), description_value.get(), registration.put());
  if (result < 0) return result;

  // With no extensions the loop is skipped, an empty registration is accepted and AddComponent's
  // result is returned.
  for (LONG index = 0; index < extension_count; ++index) {
    if (!registration) {
      result = E_POINTER;  // the host accepted the component but gave no way to add its extensions
      break;
    }
    const UniqueBstr extension = NewBstr(extensions[index]);
    result = static_cast<IComponentRegistration*>(registration.get())->AddFileExtension(extension.get());
    if (result < 0) break;
  }
  // If the second of three extensions is refused, the third is not tried and the first goes with
  // the component. RemoveComponent's result is dropped, so the caller gets the refusal.
  if (result < 0) {
    const UniqueBstr id_copy = NewBstr(component_id.get(), SysStringLen(component_id.get()));
    registrar->RemoveComponent(id_copy.get());
  }
  return result;
}

HRESULT Unregister(const CLSID& class_id) {
  ComPtr<IComponentRegistrar> registrar;
  const HRESULT result = CreateRegistrar(registrar);
  if (result < 0) return result;
  const std::wstring id = GuidString(class_id);
  const UniqueBstr component_id = NewBstr(id.c_str());
  return registrar->RemoveComponent(component_id.get());
}

}  // namespace

// The function is noexcept, so a Failure thrown while the array is built must be caught here;
// letting it out would end the process.
HRESULT RegisterWithSearchHost(const CLSID& class_id, const wchar_t* title, const wchar_t* description,
                               const wchar_t* icon, LONG extension_count, const wchar_t* const* extensions) noexcept
    try {
  return Register(class_id, title, description, icon, extension_count, extensions);
}
LYRSCAN_CATCH_RETURN()

HRESULT UnregisterFromSearchHost(const CLSID& class_id) noexcept try { return Unregister(class_id); }
LYRSCAN_CATCH_RETURN()

}  // namespace lyrscan
