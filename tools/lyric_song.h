// Karaoke songs written from their words, in a chosen Windows code page: the
// demo songs and the songs the indexer tests search for.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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
  std::vector<std::uint8_t> tune;      // one key per syllable, repeated as needed
  bool hyphens_join_syllables = true;  // false: a '-' is a letter of its word
};

// Turns UTF-8 text into the song's code page; iconv natively, the system's
// conversion on Windows.
using Encoder = std::function<std::string(std::string_view utf8, unsigned code_page)>;

// One syllable per beat, a beat of rest after each line and an interlude
// between verses; the melody track plays a note on every syllable. What
// `encode` throws for text the code page cannot hold passes through.
Bytes MakeLyricSong(const LyricSong& song, const Encoder& encode);

}  // namespace lyrscan::songs
