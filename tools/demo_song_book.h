// The demo songs: three short karaoke files with public-domain words, made by
// the demo-songs tool and, on Windows, by the tests themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/midi_builder.h"

namespace lyrscan::songs {

struct DemoSong {
  const char* file;
  const char* title;
  const char* author;
  const char* language;
  unsigned code_page;
  // Verses separated by blank lines; syllables of a word joined by '-'.
  const char* words;
  std::vector<std::uint8_t> tune;  // one key per syllable, repeated as needed
};

const std::vector<DemoSong>& DemoSongs();

// Turns UTF-8 text into the song's code page.
using Encoder = std::function<std::string(std::string_view utf8, unsigned code_page)>;

// One syllable per beat, a beat of rest after each line and between verses
// an interlude. The melody track plays a note on every syllable.
Bytes MakeDemoSong(const DemoSong& song, const Encoder& encode);

}  // namespace lyrscan::songs
