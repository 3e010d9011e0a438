#include "parser/file_bytes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "platform/failure.h"

namespace lyrscan {

namespace {

// Reads fill the block in pieces a DWORD can count.
constexpr std::size_t kLargestRead = std::size_t{1} << 30;
constexpr std::size_t kFirstGuess = 64 * 1024;

// The bytes left between the file's position and its end, when both can be
// asked.
bool BytesLeft(HANDLE file, std::uint64_t& left) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) return false;
  LONG high = 0;
  SetLastError(NO_ERROR);
  const DWORD low = SetFilePointer(file, 0, &high, FILE_CURRENT);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  const std::uint64_t position = (std::uint64_t{static_cast<std::uint32_t>(high)} << 32) | low;
  const auto end = static_cast<std::uint64_t>(size.QuadPart);
  left = end > position ? end - position : 0;
  return true;
}

// Reads into [data + filled, data + capacity) until the block is full or the
// file ends; false on a failed read.
bool Fill(HANDLE file, std::uint8_t* data, std::size_t capacity, std::size_t& filled, bool& at_end) {
  while (filled < capacity) {
    const auto ask = static_cast<DWORD>(std::min(capacity - filled, kLargestRead));
    DWORD got = 0;
    if (!ReadFile(file, data + filled, ask, &got, nullptr)) {
      // A pipe ends when its writer closes or disconnects it.
      const DWORD error = GetLastError();
      if (error != ERROR_BROKEN_PIPE && error != ERROR_PIPE_NOT_CONNECTED) return false;
      got = 0;
    }
    filled += got;
    if (got == 0) {
      at_end = true;
      return true;
    }
  }
  return true;
}

}  // namespace

FileBytes ReadToEnd(HANDLE* file, HRESULT& result, std::uint64_t max_size) {
  FileBytes bytes;
  std::uint64_t left = 0;
  // A pipe may answer a size of 0: a size is taken only when it says there
  // is something to read.
  const bool known = BytesLeft(*file, left) && left > 0;
  if (known && left > max_size) {
    result = kFileTooLarge;
    return bytes;
  }
  if (known && left > std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
  // Unknown sizes grow up to one byte past the limit, to tell a stream of
  // exactly the limit from a longer one.
  const std::uint64_t largest = max_size < std::numeric_limits<std::size_t>::max() ? max_size + 1 : max_size;
  std::size_t capacity =
      known ? static_cast<std::size_t>(left) : static_cast<std::size_t>(std::min<std::uint64_t>(kFirstGuess, largest));
  bytes.data_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  bool at_end = false;
  for (;;) {
    if (!Fill(*file, bytes.data_.get(), capacity, bytes.size_, at_end)) {
      result = LastErrorResult();
      return bytes;
    }
    // A file of known size has been read whole; one that grew since is read
    // as it was when asked.
    if (known || at_end) return bytes;
    if (capacity >= largest) {
      bytes = FileBytes{};
      result = kFileTooLarge;
      return bytes;
    }
    if (capacity > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
    const auto grown = static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{capacity} * 2, largest));
    auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
    std::memcpy(larger.get(), bytes.data_.get(), bytes.size_);
    bytes.data_ = std::move(larger);
    capacity = grown;
  }
}

}  // namespace lyrscan
