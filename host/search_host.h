// The search host's interfaces, as the indexer and the registration call
// them: each derives from IDispatch and has its own operations in the slots
// after IDispatch's seven.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace lyrscan {

// {A79E51C6-DB2D-4A44-848E-A8EBB22E5337}
inline constexpr IID IID_IEventFactory = {0xA79E51C6, 0xDB2D, 0x4A44, {0x84, 0x8E, 0xA8, 0xEB, 0xB2, 0x2E, 0x53, 0x37}};
// {BDAC0047-4759-43A1-BA04-B148E1679E87}
inline constexpr IID IID_IGoogleDesktopSearchEvent = {
    0xBDAC0047, 0x4759, 0x43A1, {0xBA, 0x04, 0xB1, 0x48, 0xE1, 0x67, 0x9E, 0x87}};
// {9B311E80-BC95-4518-A58C-446EC9A082B5}
inline constexpr IID IID_IComponentRegistrar = {
    0x9B311E80, 0xBC95, 0x4518, {0xA5, 0x8C, 0x44, 0x6E, 0xC9, 0xA0, 0x82, 0xB5}};
// {BB8B07A0-B8D1-44E0-A262-C9B7212AEC68}: the class of the host's registrar.
inline constexpr CLSID CLSID_ComponentRegistrar = {
    0xBB8B07A0, 0xB8D1, 0x44E0, {0xA2, 0x62, 0xC9, 0xB7, 0x21, 0x2A, 0xEC, 0x68}};

struct IEventFactory : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE NewEvent(BSTR component_id, BSTR schema, IDispatch** event) = 0;
};

struct IGoogleDesktopSearchEvent : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE SetProperty(BSTR name, VARIANT value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Send(LONG flags) = 0;
};

struct IComponentRegistration : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE AddFileExtension(BSTR extension) = 0;
};

struct IComponentRegistrar : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE AddComponent(BSTR component_id, VARIANT description, IDispatch** registration) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveComponent(BSTR component_id) = 0;
};

}  // namespace lyrscan
