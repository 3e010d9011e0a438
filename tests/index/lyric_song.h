// Karaoke songs with chosen words, for the index's tests: all the words on
// one line, one syllable each, written by the tools' song writer.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "text/codepage.h"
#include "tools/lyric_song.h"

namespace lyrscan::test {

struct LyricSong {
  std::string title;
  std::string author;
  std::string words;  // UTF-8, one syllable per word
  std::string language = "ENG";
  unsigned code_page = 1252;  // how the file stores its text
};

inline songs::Bytes MakeLyricSong(const LyricSong& song) {
  songs::LyricSong written;
  written.title = song.title;
  written.author = song.author;
  written.language = song.language;
  written.code_page = song.code_page;
  written.words = song.words;
  std::replace(written.words.begin(), written.words.end(), '\n', ' ');
  written.tune = {60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71};
  written.hyphens_join_syllables = false;
  return songs::MakeLyricSong(
      written, [](std::string_view utf8, unsigned code_page) { return EncodeCodePage(utf8, code_page); });
}

}  // namespace lyrscan::test
