/*
 * Copies strings into task memory, for callers that free them themselves.
 */
#include "filter/object_support.h"

#include <cstring>

#include "platform/failure.h"

namespace lyrscan {

wchar_t* TaskMemCopy(const std::wstring& text) {
  // One unit more for the terminating zero, which c_str() supplies.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
  if (copy == nullptr) throw Failure(E_OUTOFMEMORY);
  std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

}  // namespace lyrscan
