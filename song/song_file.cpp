/*
 * Turns a path into a file's bytes, or into the one status that tells why there are none, and
 * joins that reading to the song parser. ReadSongFileBytes opens and reads, folding system errors
 * and memory exceptions into a SongStatus. ReadSongFile reaches it through ParseSongFile, which
 * parses only after kRead. SongFileProblem words the resulting status.
 */
#include "song/song_file.h"

#include <sys/stat.h>

#include <new>
#include <stdexcept>

#include "parser/file_bytes.h"
#include "platform/failure.h"

namespace lyrscan {

namespace {

// Closes the handle on every way out, also when reading throws. Copying is deleted because two
// owners would close the same handle twice.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (valid()) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE* get() { return &handle_; }

 private:
  HANDLE handle_;
};

// Only to word the message: the open has already refused the path.
bool IsDirectory(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

SongStatus ReadSongFileBytes(const std::string& path, FileBytes& bytes, std::uint64_t max_size) {
  if (path.find('\0') != std::string::npos)
    return SongStatus::kCannotOpen;  // the system would read only the name's start
  FileHandle handle(
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.valid()) {
    const DWORD error = GetLastError();
    // Access denied alone is ambiguous: a directory and a file without read permission can both
    // give it, so IsDirectory decides between kNotRegular and kCannotOpen.
    return error == ERROR_BAD_FILE_TYPE || (error == ERROR_ACCESS_DENIED && IsDirectory(path))
               ? SongStatus::kNotRegular
               : SongStatus::kCannotOpen;
  }
  try {
    HRESULT result = S_OK;
    bytes = ReadToEnd(handle.get(), result, max_size);
    // Tested before the general check below, which can only tell kRead from kCannotOpen.
    if (result == kFileTooLarge) return SongStatus::kTooLarge;
    return SUCCEEDED(result) ? SongStatus::kRead : SongStatus::kCannotOpen;
  } catch (const std::bad_alloc&) {
    return SongStatus::kNoMemory;
  } catch (const std::length_error&) {  // a size beyond what memory can hold
    return SongStatus::kNoMemory;
  }
}

SongFile ReadSongFile(const std::string& path, std::uint64_t max_size) {
  SongFile file;
  // The returned flag becomes kRead or kNotMidi.
  file.Status = ParseSongFile(path, max_size, file.Song, [](std::span<const std::uint8_t> bytes, SongReading& song) {
    song = ReadSongBytes(bytes);
    return song.Parsed;
  });
  return file;
}

const char* SongFileProblem(SongStatus status) {
  switch (status) {
    case SongStatus::kCannotOpen: return "Cannot open file";
    case SongStatus::kNotRegular: return "Not a regular file";
    case SongStatus::kNotMidi: return "Not a readable Standard MIDI file";
    case SongStatus::kNoMemory: return "Not enough memory";
    case SongStatus::kTooLarge: return "File too large";
    case SongStatus::kRead: break;
  }
  return nullptr;
}

}  // namespace lyrscan
