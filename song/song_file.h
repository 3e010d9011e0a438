// A song read from a path on Linux: the file is opened without blocking,
// taken only if it is a regular file, read and parsed; what went wrong is
// kept as the one cause the user is told.
#pragma once

#include <cstdint>
#include <new>
#include <string>

#include "parser/file_bytes.h"
#include "platform/failure.h"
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

// Reads the file and hands its bytes to `parse(bytes, song)`, which says
// whether they were a Standard MIDI file. Never throws: running out of
// memory for this one file is kNoMemory, and `song` is given back empty.
template <typename Song, typename Parse>
SongStatus ParseSongFile(const std::string& path, std::uint64_t max_size, Song& song, Parse parse) {
  FileBytes bytes;
  const SongStatus status = ReadSongFileBytes(path, bytes, max_size);
  if (status != SongStatus::kRead) return status;
  try {
    return parse(bytes.View(), song) ? SongStatus::kRead : SongStatus::kNotMidi;
  } catch (const Failure&) {  // only ever out of memory
  } catch (const std::bad_alloc&) {
  }
  song = Song{};
  return SongStatus::kNoMemory;
}

// Never throws: running out of memory for this one file is kNoMemory, and
// what it had taken is given back.
SongFile ReadSongFile(const std::string& path, std::uint64_t max_size = kDefaultMaxFileSize);

// The message for a file that could not be read as a song, or nullptr.
const char* SongFileProblem(SongStatus status);

}  // namespace lyrscan
