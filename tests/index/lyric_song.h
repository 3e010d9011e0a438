// Karaoke songs with chosen words, for the index's tests.
#pragma once

#include <string>

#include "tools/midi_builder.h"

namespace lyrscan::test {

struct LyricSong {
  std::string title;
  std::string author;
  std::string words;  // UTF-8, one syllable per word
  std::string language = "ENG";
  unsigned code_page = 1252;  // how the file stores its text
};

songs::Bytes MakeLyricSong(const LyricSong& song);

}  // namespace lyrscan::test
