/*
 * Opens a song through the Win32 file calls, has ParseKarFile fill in its lyrics and info, and
 * reports the outcome as a status, turning Failure and bad_alloc into one as well. Problem then
 * words that status for the user.
 */
#include "cli/song_file.h"

#include <sys/stat.h>

#include <new>

namespace lyrscan::cli {

namespace {

// Closes the handle on every way out of ReadSong, exceptions included; copying is barred so that
// it is not closed twice.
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

Song ReadSong(const std::string& path) {
  Song song;
  FileHandle file(
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    // Read at once, before the stat in IsDirectory or another call can change it.
    const DWORD error = GetLastError();
    song.status = error == ERROR_BAD_FILE_TYPE || (error == ERROR_ACCESS_DENIED && IsDirectory(path))
                      ? SongStatus::kNotRegular
                      : SongStatus::kCannotOpen;
    return song;
  }
  try {
    song.parsed = ParseKarFile(file.get(), song.lyrics, song.info);
    song.status = SongStatus::kRead;
  } catch (const Failure& failure) {
    // Drops whatever the parser had filled in before it failed, so a failed song carries only its
    // status.
    song = Song{};
    song.status = failure.Code() == E_OUTOFMEMORY ? SongStatus::kNoMemory : SongStatus::kCannotOpen;
  } catch (const std::bad_alloc&) {
    song = Song{};
    song.status = SongStatus::kNoMemory;
  }
  return song;
}

const char* Problem(const Song& song) {
  switch (song.status) {
    case SongStatus::kCannotOpen: return "Cannot open file";
    case SongStatus::kNotRegular: return "Not a regular file";
    case SongStatus::kNoMemory: return "Not enough memory";
    case SongStatus::kRead: break;
  }
  // A file that was read can still have a problem; nullptr means there is none.
  return song.info.IsKaraoke ? nullptr : "This file contains no lyrics";
}

}  // namespace lyrscan::cli
