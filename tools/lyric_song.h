// Karaoke songs written from their words, in a chosen Windows code page: the
// demo songs and the songs the indexer tests search for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/midi_builder.h"

namespace lyrscan::songs {

struct LyricSong {
  std::string title;  // all texts in UTF-8, written in `code_page`
  std::string author;
  std::string language;
  unsigned code_page = 1252;
  // Verses separated by blank lines; syllables of a word joined by '-'.
  std::string words;
  std::vector<std::uint8_t> tune;  // one key per syllable, repeated as needed
};

// One syllable per beat, a beat of rest after each line and an interlude
// between verses; the melody track plays a note on every syllable. Throws
// std::runtime_error for text the code page cannot hold.
Bytes MakeLyricSong(const LyricSong& song);

}  // namespace lyrscan::songs
