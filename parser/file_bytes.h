// The bytes of an open file, read into one block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/win32.h"

namespace lyrscan {

// Files above this size are not read unless the caller allows more: no real
// song comes near it, and a sparse or hostile file of gigabytes would cost as
// much memory.
constexpr std::uint64_t kDefaultMaxFileSize = std::uint64_t{64} << 20;

// The result of a file larger than the limit.
constexpr HRESULT kFileTooLarge = static_cast<HRESULT>(0x800700DFu);  // ERROR_FILE_TOO_LARGE

class FileBytes {
 public:
  std::span<const std::uint8_t> View() const { return {data_.get(), size_}; }

 private:
  friend FileBytes ReadToEnd(HANDLE* file, HRESULT& result, std::uint64_t max_size);
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// Reads from the file's position to its end: one block of exactly the size
// the file has, so the bytes are held once and never copied. A handle whose
// size cannot be asked (not a disk file) is read in growing blocks. More than
// `max_size` bytes sets `result` to kFileTooLarge before any block is taken
// for them; a failed read sets it to the read's error; running out of memory
// throws std::bad_alloc.
FileBytes ReadToEnd(HANDLE* file, HRESULT& result, std::uint64_t max_size = kDefaultMaxFileSize);

}  // namespace lyrscan
