// The search host's side of a request, as the indexer calls it: each
// interface derives from IDispatch and has its own operations in the slots
// after IDispatch's seven. The registrar's side is in
// registration/search_host_registrar.h.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace lyrscan {

// {A79E51C6-DB2D-4A44-848E-A8EBB22E5337}
inline constexpr IID IID_IEventFactory = {0xA79E51C6, 0xDB2D, 0x4A44, {0x84, 0x8E, 0xA8, 0xEB, 0xB2, 0x2E, 0x53, 0x37}};
// {BDAC0047-4759-43A1-BA04-B148E1679E87}
inline constexpr IID IID_IGoogleDesktopSearchEvent = {
    0xBDAC0047, 0x4759, 0x43A1, {0xBA, 0x04, 0xB1, 0x48, 0xE1, 0x67, 0x9E, 0x87}};

// The flags of every Send: the one value the host knows.
inline constexpr LONG kSendFlags = 1;

struct IEventFactory : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE NewEvent(BSTR component_id, BSTR schema, IDispatch** event) = 0;
};

struct IGoogleDesktopSearchEvent : public IDispatch {
  virtual HRESULT STDMETHODCALLTYPE SetProperty(BSTR name, VARIANT value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Send(LONG flags) = 0;
};

}  // namespace lyrscan
