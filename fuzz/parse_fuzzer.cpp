// The input is a whole file, read through a memory-backed handle.
#include "models/parse_promises.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lyrscan::fuzz::ParseAndCheck(data, size);
  return 0;
}
