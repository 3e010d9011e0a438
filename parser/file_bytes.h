// The bytes of an open file, read into one block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/win32.h"

namespace lyrscan {

class FileBytes {
 public:
  std::span<const std::uint8_t> View() const { return {data_.get(), size_}; }

 private:
  friend FileBytes ReadToEnd(HANDLE* file, HRESULT& result);
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// Reads from the file's position to its end: one block of exactly the size
// the file has, so the bytes are held once and never copied. A handle whose
// size cannot be asked (not a disk file) is read in growing blocks. A failed
// read sets `result`; running out of memory throws std::bad_alloc.
FileBytes ReadToEnd(HANDLE* file, HRESULT& result);

}  // namespace lyrscan
