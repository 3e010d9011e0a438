// A song read from a path on Linux: the file is opened without blocking,
// taken only if it is a regular file, read and parsed; what went wrong is
// kept as the one cause the user is told.
#pragma once

#include <cstdint>
#include <string>

#include "parser/file_bytes.h"
#include "song/song_reading.h"

namespace lyrscan {

enum class SongStatus {
  kRead,        // a Standard MIDI file, with or without words
  kCannotOpen,  // missing, unreadable, or the read failed
  kNotRegular,  // a directory, FIFO, device or socket
  kNotMidi,     // empty, or not a Standard MIDI file
  kNoMemory,    // the parse ran out of memory
  kTooLarge,    // larger than the limit the caller set
};

struct SongFile {
  SongStatus Status = SongStatus::kCannotOpen;
  SongReading Song;
};

// The file's bytes: kRead, or why they could not be read. A file larger
// than `max_size` is kTooLarge, unread. Never throws.
SongStatus ReadSongFileBytes(const std::string& path, FileBytes& bytes, std::uint64_t max_size = kDefaultMaxFileSize);

// Never throws: running out of memory for this one file is kNoMemory, and
// what it had taken is given back.
SongFile ReadSongFile(const std::string& path, std::uint64_t max_size = kDefaultMaxFileSize);

// The message for a file that could not be read as a song, or nullptr.
const char* SongFileProblem(SongStatus status);

}  // namespace lyrscan
