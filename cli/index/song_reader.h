// Reading one song file into the record the index stores.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/index/database.h"
#include "cli/index/walk.h"

namespace lyrscan::index {

struct SongRecord {
  std::string path;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool opened = false;  // false: nothing to store, the file is tried again next run
  // Why it was not opened.
  enum class Problem { kNone, kCannotOpen, kTooLarge, kNoMemory } problem = Problem::kNone;
  SongState state = SongState::kUnreadable;
  // Text fields are UTF-8 made clean (text/utf8.h CleanText), songs with words only.
  std::string title;
  std::string author;
  std::string language;
  std::string lyrics;
  unsigned code_page = 0;
  int melody_channel = -1;
  int min_key = 0;
  int max_key = 0;
  int common_low_key = 0;
  int common_high_key = 0;
};

// Reads and parses the file. Never throws: what cannot be read is a record
// saying so. Size and time are those the walk found before the read, so a
// file changed while it is read is read again by the next run.
// A file larger than `max_size` is not read (kTooLarge).
SongRecord ReadSong(const FoundFile& file, std::uint64_t max_size);

}  // namespace lyrscan::index
