// Reading one song for the command: the file is opened without blocking,
// taken only if it is a regular file, and parsed; what went wrong is kept as
// the one message the user sees.
#pragma once

#include <string>

#include "parser/kar_parser.h"

namespace lyrscan::cli {

enum class SongStatus {
  kRead,        // parsed; `karaoke` in the record says whether it has lyrics
  kCannotOpen,  // missing, unreadable, or the read failed
  kNotRegular,  // a directory, FIFO, device or socket
  kNoMemory,    // the parse or the text ran out of memory
};

struct Song {
  SongStatus status = SongStatus::kCannotOpen;
  bool parsed = false;  // the parser's own answer
  KarInfo info;
  std::string lyrics;
};

// Never throws: running out of memory for this one file is kNoMemory, and
// what it had taken is given back.
Song ReadSong(const std::string& path);

// What to tell the user about the song, or nullptr when it is a karaoke song.
const char* Problem(const Song& song);

}  // namespace lyrscan::cli
