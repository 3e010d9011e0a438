// POSIX stand-in for the Win32 functions declared in win32.h.
#include "platform/win32.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace {

// Each thread keeps its own last error. Several calls leave it alone on success, so it means
// something only after a failure or a call that clears it.
thread_local DWORD last_error = NO_ERROR;

// Several errno values share one Win32 number, and any value not listed becomes
// ERROR_INVALID_PARAMETER, so a failure with a nonzero errno never maps to NO_ERROR.
DWORD Win32ErrorFromErrno(int error) {
  switch (error) {
    case 0: return NO_ERROR;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EIO: return ERROR_READ_FAULT;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC: return ERROR_DISK_FULL;
    case EBUSY: return ERROR_BUSY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    default: return ERROR_INVALID_PARAMETER;
  }
}

// Reads errno, so it must run before another call can overwrite it. It returns FALSE so that BOOL
// functions can return its result directly.
BOOL FailWithErrno() {
  last_error = Win32ErrorFromErrno(errno);
  return FALSE;
}

// A handle points at one of these. A file has a descriptor; a memory file has
// a buffer and its own position.
struct OpenFile {
  // A negative descriptor marks a memory file, and the functions below branch on that. The other
  // fields serve memory files only; for a real file the kernel keeps the offset.
  int descriptor = -1;
  const unsigned char* data = nullptr;
  std::uint64_t size = 0;
  std::uint64_t position = 0;
};

// Only null and INVALID_HANDLE_VALUE are caught here. Any other value is cast unchecked, so it
// must be a handle that is still open.
OpenFile* FromHandle(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  return static_cast<OpenFile*>(handle);
}

// Windows counts 100 ns intervals since 1601-01-01.
FILETIME FileTimeFromTimespec(const timespec& time) {
  // Seconds from 1601-01-01 to 1970-01-01. Unix time 0 therefore becomes 11644473600 * 10000000 =
  // 116444736000000000 intervals.
  constexpr std::int64_t kEpochDifference = 11644473600LL;
  const std::int64_t intervals = (time.tv_sec + kEpochDifference) * 10000000LL + time.tv_nsec / 100;
  // Times before 1601 become 0, since a negative count would turn into a huge unsigned one.
  const auto value = static_cast<std::uint64_t>(intervals < 0 ? 0 : intervals);
  return {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

}  // namespace

HANDLE CreateFileA(LPCSTR file_name, DWORD desired_access, DWORD, void*, DWORD creation_disposition, DWORD, HANDLE) {
  if (file_name == nullptr || desired_access != GENERIC_READ || creation_disposition != OPEN_EXISTING) {
    last_error = ERROR_INVALID_PARAMETER;
    return INVALID_HANDLE_VALUE;
  }
  // Opened without blocking, so a FIFO with no writer cannot hold the open,
  // and refused unless the open descriptor is a regular file: a FIFO or a
  // device would block the reads or never end.
  const int descriptor = open(file_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor < 0) {
    FailWithErrno();
    return INVALID_HANDLE_VALUE;
  }
  struct stat status {};
  // The flags are fetched only if fstat succeeds, so a negative value stands for the failure of
  // either call.
  const int flags = fstat(descriptor, &status) == 0 ? fcntl(descriptor, F_GETFL) : -1;
  // The last condition runs only for a regular file and takes O_NONBLOCK off again, as it was
  // wanted only for the open.
  if (flags < 0 || !S_ISREG(status.st_mode) || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    // In these cases a system call failed and errno has the reason; otherwise the file's type is
    // refused and errno says nothing about it. The error is recorded before close, which may
    // change errno.
    if (flags < 0 || S_ISREG(status.st_mode)) {
      last_error = Win32ErrorFromErrno(errno);
    } else {
      last_error = S_ISDIR(status.st_mode) ? ERROR_ACCESS_DENIED : ERROR_BAD_FILE_TYPE;
    }
    close(descriptor);
    return INVALID_HANDLE_VALUE;
  }
  auto* file = new (std::nothrow) OpenFile{};
  if (file == nullptr) {
    // No handle owns the descriptor yet, so it has to be closed here or it would leak.
    close(descriptor);
    last_error = ERROR_NOT_ENOUGH_MEMORY;
    return INVALID_HANDLE_VALUE;
  }
  file->descriptor = descriptor;
  last_error = NO_ERROR;
  return file;
}

HANDLE CreateMemoryFile(const void* data, std::size_t size) {
  auto* file = new (std::nothrow) OpenFile{};
  if (file == nullptr) {
    last_error = ERROR_NOT_ENOUGH_MEMORY;
    return INVALID_HANDLE_VALUE;
  }
  // The buffer is not copied, and the descriptor stays -1, which sends later calls down their
  // memory branch.
  file->data = static_cast<const unsigned char*>(data);
  file->size = size;
  return file;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read, void*) {
  OpenFile* file = FromHandle(handle);
  // Cleared first, so that a call refused below reports 0 bytes.
  if (bytes_read != nullptr) *bytes_read = 0;
  if (file == nullptr || (buffer == nullptr && bytes_to_read > 0)) {
    last_error = file == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  DWORD total = 0;
  if (file->descriptor < 0) {
    // The position may lie at or past the end after a seek. The read then succeeds with 0 bytes,
    // which is how the end of the file shows.
    if (file->position < file->size) {
      const std::uint64_t available = file->size - file->position;
      // With size 10, position 8 and 4 bytes asked for, 2 are copied. The smaller number is at
      // most bytes_to_read, so it fits a DWORD.
      total = static_cast<DWORD>(available < bytes_to_read ? available : bytes_to_read);
      std::memcpy(buffer, file->data + file->position, total);
      file->position += total;
    }
  } else {
    // Like ReadFile on a disk file: only the end of the file reads short.
    auto* out = static_cast<unsigned char*>(buffer);
    // One read may return fewer bytes than asked for, so the loop goes on until the request is
    // filled, the file ends or a read fails.
    while (total < bytes_to_read) {
      const ssize_t got = read(file->descriptor, out + total, bytes_to_read - total);
      if (got < 0) {
        // A signal interrupted the call before it read anything, so it is simply repeated.
        if (errno == EINTR) continue;
        if (bytes_read != nullptr) *bytes_read = total;
        return FailWithErrno();
      }
      if (got == 0) break;
      total += static_cast<DWORD>(got);
    }
  }
  if (bytes_read != nullptr) *bytes_read = total;
  return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance_to_move, PLONG distance_to_move_high, DWORD move_method) {
  OpenFile* file = FromHandle(handle);
  if (file == nullptr || move_method > FILE_END) {
    last_error = file == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER;
    return INVALID_SET_FILE_POINTER;
  }
  // Without a high part the distance is a signed 32-bit number, as on Windows.
  std::int64_t distance = distance_to_move;
  if (distance_to_move_high != nullptr) {
    // The low half joins as unsigned bits and the sign comes from the high half: high -1 with low
    // -4 is -4, while high 0 with low -4 is 4294967292.
    distance = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distance_to_move_high)) << 32) |
        static_cast<std::uint32_t>(distance_to_move));
  }
  std::int64_t base = 0;
  if (move_method == FILE_CURRENT) {
    base = file->descriptor < 0 ? static_cast<std::int64_t>(file->position) : lseek(file->descriptor, 0, SEEK_CUR);
  } else if (move_method == FILE_END) {
    struct stat status {};
    base = file->descriptor < 0 ? static_cast<std::int64_t>(file->size)
                                : (fstat(file->descriptor, &status) == 0 ? status.st_size : -1);
  }
  // For a descriptor the base is negative only when lseek or fstat failed, so errno holds the
  // reason.
  if (base < 0) {
    FailWithErrno();
    return INVALID_SET_FILE_POINTER;
  }
  const std::int64_t target = base + distance;
  // Refused before anything moves, so the old position stays in force.
  if (target < 0) {
    last_error = ERROR_NEGATIVE_SEEK;
    return INVALID_SET_FILE_POINTER;
  }
  // A target past the end is accepted. For a descriptor, a move by 0 from the current position is
  // only a query and skips the second lseek.
  if (file->descriptor < 0) {
    file->position = static_cast<std::uint64_t>(target);
  } else if ((move_method != FILE_CURRENT || distance != 0) && lseek(file->descriptor, target, SEEK_SET) < 0) {
    FailWithErrno();
    return INVALID_SET_FILE_POINTER;
  }
  if (distance_to_move_high != nullptr) *distance_to_move_high = static_cast<LONG>(target >> 32);
  // A valid target such as 4294967295 has the same low half as INVALID_SET_FILE_POINTER, so the
  // cleared error is what tells a caller that the move succeeded.
  last_error = NO_ERROR;
  return static_cast<DWORD>(target);
}

BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size) {
  OpenFile* file = FromHandle(handle);
  if (file == nullptr || size == nullptr) {
    last_error = file == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  if (file->descriptor < 0) {
    size->QuadPart = static_cast<std::int64_t>(file->size);
    return TRUE;
  }
  struct stat status {};
  if (fstat(file->descriptor, &status) != 0) return FailWithErrno();
  size->QuadPart = status.st_size;
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  OpenFile* file = FromHandle(handle);
  if (file == nullptr) {
    last_error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  // A memory file has nothing to close, and its buffer stays the caller's. The object is deleted
  // even if close fails, so the handle is dead after either result.
  const bool closed = file->descriptor < 0 || close(file->descriptor) == 0;
  delete file;
  return closed ? TRUE : FailWithErrno();
}

BOOL GetFileAttributesExA(LPCSTR file_name, GET_FILEEX_INFO_LEVELS info_level, LPVOID file_information) {
  if (file_name == nullptr || info_level != GetFileExInfoStandard || file_information == nullptr) {
    last_error = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  struct stat status {};
  if (stat(file_name, &status) != 0) return FailWithErrno();
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(file_information);
  data->dwFileAttributes = S_ISDIR(status.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  data->ftCreationTime = FileTimeFromTimespec(status.st_ctim);
  data->ftLastAccessTime = FileTimeFromTimespec(status.st_atim);
  data->ftLastWriteTime = FileTimeFromTimespec(status.st_mtim);
  const auto size = static_cast<std::uint64_t>(status.st_size);
  // A size of 5 GiB, 0x140000000, is split into high 1 and low 0x40000000.
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  return TRUE;
}

DWORD GetLastError() { return last_error; }

void SetLastError(DWORD error) { last_error = error; }

DWORD CharUpperBuffA(LPSTR text, DWORD length) {
  if (text == nullptr) return 0;
  for (DWORD i = 0; i < length; ++i) {
    // Plain char may be signed, and letters from 0xE0 up would then compare as negative.
    const auto c = static_cast<unsigned char>(text[i]);
    unsigned char upper = c;
    // 0xF7 is the division sign and has no upper case. The other letters lie 0x20 above their
    // capitals, so 0xE9 becomes 0xC9.
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) {
      upper = static_cast<unsigned char>(c - 0x20);
    } else if (c == 0x9A || c == 0x9C || c == 0x9E) {  // s, oe, z with caron or ligature
      upper = static_cast<unsigned char>(c - 0x10);
    } else if (c == 0xFF) {  // y with diaeresis
      upper = 0x9F;
    }
    text[i] = static_cast<char>(upper);
  }
  return length;
}
