// Files as the tests read and write them: a whole file at once, a folder of
// a test's own, bytes shown as hexadecimal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lyrscan::testing {

// The whole file; empty when it cannot be read.
std::string Slurp(const std::filesystem::path& path);
std::vector<std::uint8_t> SlurpBytes(const std::filesystem::path& path);

// A new folder of its own under the temporary folder, removed with all it
// holds on destruction.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "lyrscan-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
  // Writes `bytes` to `name` in the folder; returns its full path.
  std::filesystem::path Write(const std::filesystem::path& name, std::span<const std::uint8_t> bytes) const;
  std::filesystem::path Write(const std::filesystem::path& name, std::string_view text) const;

 private:
  std::filesystem::path path_;
};

// A byte as two upper-case hexadecimal digits ("0A").
std::string Hex(unsigned byte);

}  // namespace lyrscan::testing
