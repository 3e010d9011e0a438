// The stand-in for the Win32 file and text functions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/failure.h"
#include "platform/win32.h"
#include "tests/support/files.h"

namespace {

// Checks the file and text functions that the parser calls under their Win32 names: results, error
// numbers, file positions, times and upper-casing. The fixture writes a ten-byte song.kar into a
// temporary folder, and each file test opens or queries paths below it. Reading and seeking run
// through the same steps for a file on disk and for one made from memory, so both kinds of handle
// have to behave alike.
HANDLE Open(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

class PlatformFiles : public ::testing::Test {
 protected:
  // The stream is a temporary that closes at the end of the statement, so the ten bytes are on
  // disk before a test opens the file.
  void SetUp() override { std::ofstream(directory_ / "song.kar", std::ios::binary) << "0123456789"; }
  std::string Path(const char* name) const { return (directory_ / name).string(); }

  // Has to be declared before directory_, which takes its path from it during construction.
  lyrscan::testing::TempFolder folder_{"lyrscan-platform"};
  std::filesystem::path directory_ = folder_.Path();
};

TEST_F(PlatformFiles, OpenFailuresCarryWin32ErrorNumbers) {
  struct Case {
    std::string path;
    DWORD error;
  };
  // A name that does not exist, a path that goes through a regular file as if it were a folder,
  // and a folder opened as a file.
  for (const Case& c :
       {Case{Path("missing.kar"), ERROR_FILE_NOT_FOUND}, Case{Path("song.kar/inner"), ERROR_PATH_NOT_FOUND},
        Case{directory_.string(), ERROR_ACCESS_DENIED}}) {
    // Clears the number left by the case before, which could otherwise pass for this one's.
    SetLastError(NO_ERROR);
    EXPECT_EQ(Open(c.path), INVALID_HANDLE_VALUE) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  // An error number goes into the low 16 bits below 0x8007, so 2 becomes 0x80070002.
  EXPECT_EQ(lyrscan::HResultFromWin32(ERROR_FILE_NOT_FOUND), static_cast<HRESULT>(0x80070002u));
  EXPECT_EQ(lyrscan::HResultFromWin32(0), S_OK);
  EXPECT_EQ(lyrscan::HResultFromWin32(0x8007000Eu), E_OUTOFMEMORY) << "a result code passes unchanged";
}

TEST_F(PlatformFiles, ReadsAndSeeksLikeWindows) {
  const std::string bytes = "0123456789";
  HANDLE files[] = {Open(Path("song.kar")), CreateMemoryFile(bytes.data(), bytes.size())};
  for (HANDLE file : files) {
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 10);
    char buffer[8] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(file, buffer, 4, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "0123");
    // The position is 4 after the first read, and 2 more make 6; the next read asks for 8 bytes
    // and gets the 4 that are left.
    EXPECT_EQ(SetFilePointer(file, 2, nullptr, FILE_CURRENT), 6u);
    ASSERT_TRUE(ReadFile(file, buffer, 8, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "6789") << "only the end reads short";
    LONG high = 1;
    // The high part counts in units of 2^32, so the position becomes 2^32 + 10: the low half is
    // returned as 10, and the high half comes back through the pointer as 1.
    EXPECT_EQ(SetFilePointer(file, 0, &high, FILE_CURRENT), 10u) << "a high part of 1 moves 4 GiB on";
    EXPECT_EQ(high, 1);
    ASSERT_TRUE(ReadFile(file, buffer, 8, &got, nullptr));
    EXPECT_EQ(got, 0u) << "past the end nothing arrives, without failure";
    EXPECT_EQ(SetFilePointer(file, -100, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_TRUE(CloseHandle(file));
  }
  DWORD got = 0;
  char byte = 0;
  EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, &byte, 1, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  LARGE_INTEGER size{};
  EXPECT_FALSE(GetFileSizeEx(INVALID_HANDLE_VALUE, &size));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(PlatformFiles, ReportsTheLastWriteTimeInWindowsIntervals) {
  // Sets the time explicitly, so that the comparison with the clock below does not depend on when
  // the file was written.
  std::filesystem::last_write_time(Path("song.kar"), std::filesystem::file_time_type::clock::now());
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExA(Path("song.kar").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 10u);
  const std::uint64_t intervals =
      (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) | data.ftLastWriteTime.dwLowDateTime;
  // Windows counts intervals of 100 nanoseconds, 10000000 to a second, from 1601; 11644473600
  // seconds lie between that and the Unix epoch in 1970.
  const std::uint64_t unix_seconds = intervals / 10000000 - 11644473600ULL;
  EXPECT_NEAR(static_cast<double>(unix_seconds), static_cast<double>(time(nullptr)), 5.0);
  EXPECT_FALSE(GetFileAttributesExA(Path("missing.kar").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(PlatformText, UpperCasesWindows1252) {
  std::string text = "abc xyz \xE0\xE9\xFE \xF7\xDF\xFF \x9A\x9C\x9E \xB5 @[`{";
  CharUpperBuffA(text.data(), static_cast<DWORD>(text.size()));
  // Accented letters move down by 0x20, but 0xFF becomes 0x9F, and 0x9A, 0x9C and 0x9E move by
  // 0x10. The bytes 0xF7, 0xDF and 0xB5 stay, as do the four ASCII characters that border the
  // letter ranges.
  EXPECT_EQ(text, "ABC XYZ \xC0\xC9\xDE \xF7\xDF\x9F \x8A\x8C\x8E \xB5 @[`{");
}

}  // namespace
