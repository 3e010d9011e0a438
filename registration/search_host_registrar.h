// The search host's component registrar, as the registration calls it: each
// interface derives from IDispatch and has its own operations in the slots
// after IDispatch's seven.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace lyrscan {

// {9B311E80-BC95-4518-A58C-446EC9A082B5}
inline constexpr IID IID_IComponentRegistrar = {
    0x9B311E80, 0xBC95, 0x4518, {0xA5, 0x8C, 0x44, 0x6E, 0xC9, 0xA0, 0x82, 0xB5}};
// {BB8B07A0-B8D1-44E0-A262-C9B7212AEC68}: the class of the host's registrar.
inline constexpr CLSID CLSID_ComponentRegistrar = {
    0xBB8B07A0, 0xB8D1, 0x44E0, {0xA2, 0x62, 0xC9, 0xB7, 0x21, 0x2A, 0xEC, 0x68}};

struct IComponentRegistration : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE AddFileExtension(BSTR extension) = 0;
};

struct IComponentRegistrar : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE AddComponent(BSTR component_id, VARIANT description, IDispatch** registration) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveComponent(BSTR component_id) = 0;
};

}  // namespace lyrscan
