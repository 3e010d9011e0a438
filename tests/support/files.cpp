/*
 * Reads and writes whole files in binary mode, so that bytes pass unchanged, and ties a folder on
 * disk to the life of a TempFolder: its constructor makes the folder, both forms of Write put
 * files below it, and its destructor deletes the tree.
 */
#include "tests/support/files.h"

#include <stdlib.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace lyrscan::testing {

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

std::vector<std::uint8_t> SlurpBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

TempFolder::TempFolder(std::string_view prefix) {
  // mkdtemp replaces the six X in place, so it needs a writable buffer, which then holds the real
  // name.
  std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "cannot make a folder in " + pattern);
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // With an error code to fill, remove_all reports a failure there instead of throwing out of a
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempFolder::Write(const std::filesystem::path& name, std::span<const std::uint8_t> bytes) const {
  return Write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::filesystem::path TempFolder::Write(const std::filesystem::path& name, std::string_view text) const {
  const std::filesystem::path path = path_ / name;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer first, so the check below also sees a write that fails only then.
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path.string());
  return path;
}

std::string Hex(unsigned byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[(byte >> 4) & 0xF], kDigits[byte & 0xF]};
}

}  // namespace lyrscan::testing
