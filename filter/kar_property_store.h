// The property handler of a karaoke song: Explorer's columns and details pane
// read System.Title, System.Author and System.Language from it. Read-only.
#pragma once

#include <windows.h>
#include <propsys.h>

#include <span>
#include <vector>

#include "com/com_object.h"
#include "filter/song_text.h"

namespace lyrscan {

class CKarPropertyStore final
    : public ComObject<CKarPropertyStore, IInitializeWithStream, IPropertyStore, IPropertyStoreCapabilities> {
 public:
  CKarPropertyStore() = default;

  static std::span<const InterfaceEntry<CKarPropertyStore>> Interfaces() noexcept;

  // IInitializeWithStream: once per object.
  STDMETHODIMP Initialize(IStream* stream, DWORD mode) noexcept override;

  // IPropertyStore: a property the song does not have reads as VT_EMPTY.
  STDMETHODIMP GetCount(DWORD* count) noexcept override;
  STDMETHODIMP GetAt(DWORD index, PROPERTYKEY* key) noexcept override;
  STDMETHODIMP GetValue(REFPROPERTYKEY key, PROPVARIANT* value) noexcept override;
  STDMETHODIMP SetValue(REFPROPERTYKEY, REFPROPVARIANT) noexcept override { return STG_E_ACCESSDENIED; }
  STDMETHODIMP Commit() noexcept override { return STG_E_ACCESSDENIED; }

  // IPropertyStoreCapabilities
  STDMETHODIMP IsPropertyWritable(REFPROPERTYKEY) noexcept override { return S_FALSE; }

 private:
  struct Property {
    const PROPERTYKEY* key;
    std::wstring text;
    bool vector;  // a vector of one string rather than a string
  };

  SRWLOCK lock_ = SRWLOCK_INIT;
  bool initialised_ = false;
  std::vector<Property> properties_;  // those the song has, in a fixed order
};

}  // namespace lyrscan
