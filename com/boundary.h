// The one exception boundary of every exported function and interface
// method: inside, failures are exceptions; outside, result codes.
//
//   HRESULT Object::Method() noexcept try {
//     ...
//     return S_OK;
//   }
//   LYRSCAN_CATCH_RETURN()
#pragma once

#include <windows.h>

#include <new>

#include "platform/failure.h"

namespace lyrscan {

// The result code of the exception being handled: a Failure's own code,
// E_OUTOFMEMORY for std::bad_alloc, E_UNEXPECTED for anything else. Call it
// only inside a catch block.
inline HRESULT ResultFromCaughtException() noexcept {
  try {
    throw;
  } catch (const Failure& failure) {
    return failure.Code() < 0 ? failure.Code() : E_UNEXPECTED;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace lyrscan

#define LYRSCAN_CATCH_RETURN()                     \
  catch (...) {                                    \
    return ::lyrscan::ResultFromCaughtException(); \
  }
