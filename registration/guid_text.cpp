#include "registration/guid_text.h"

#include <objbase.h>

#include "com/unique_resource.h"
#include "platform/failure.h"

namespace lyrscan {
namespace {

// The text holds only braces, hyphens and hexadecimal digits.
std::string Narrow(const wchar_t* text) {
  std::string narrow;
  for (; *text != L'\0'; ++text) narrow += static_cast<char>(*text);
  return narrow;
}

}  // namespace

std::wstring WideGuidText(const GUID& guid) {
  wchar_t buffer[64];
  const int length = StringFromGUID2(guid, buffer, 64);
  if (length <= 0) throw Failure(E_UNEXPECTED);
  return std::wstring(buffer, static_cast<std::size_t>(length - 1));
}

std::string GuidText(const GUID& guid) { return Narrow(WideGuidText(guid).c_str()); }

HRESULT NarrowClsidText(const CLSID& clsid, std::string& text) {
  UniqueCoTaskMemString wide;
  const HRESULT result = StringFromCLSID(clsid, wide.put());
  if (result < 0) return result;
  text = Narrow(wide.get());
  return S_OK;
}

}  // namespace lyrscan
