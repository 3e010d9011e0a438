// The whole parse of one input from memory, with the promises every result
// keeps. A broken promise aborts, so the fuzzer reports it like a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "parser/kar_parser.h"

namespace lyrscan::fuzz {

inline void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

inline void ParseAndCheck(const std::uint8_t* data, std::size_t size) {
  HANDLE file = CreateMemoryFile(data, size);
  Require(file != INVALID_HANDLE_VALUE, "memory file opens");
  std::string lyrics;
  KarInfo info;
  const bool ok = ParseKarFile(&file, lyrics, info);
  CloseHandle(file);

  // The header's length field with the bytes the input lacks read as 0.
  std::uint32_t header_length = 0;
  for (std::size_t i = 4; i < 8; ++i) header_length = (header_length << 8) | (i < size ? data[i] : 0);
  const bool is_midi = size >= 4 && std::memcmp(data, "MThd", 4) == 0 && header_length >= 6;
  Require(ok == is_midi, "only a valid header parses, and every one does");
  if (!ok) {
    Require(lyrics.empty() && info == KarInfo{}, "a refused file leaves lyrics and record alone");
    return;
  }

  Require(info.Charset == (info.Language == "RUS" ? 204 : 1), "character set follows the language");
  if (!info.IsKaraoke) {
    Require(lyrics.empty() && info.Title.empty() && info.Author.empty() && info.Language.empty(),
            "a file without karaoke tags yields no text");
    Require(info.MelodyChannel == -1, "no syllables, no melody channel");
  }
  Require(lyrics.empty() || (lyrics.size() >= 4 && lyrics.compare(lyrics.size() - 4, 4, "\r\n\r\n") == 0),
          "lyrics end with two line breaks");
  // Text comes from the file's bytes plus bounded padding: no swelling.
  Require(lyrics.size() <= 4 * size + 16, "lyrics stay within a few times the input");
  Require(info.Title.size() <= 2 * size && info.Author.size() <= 2 * size, "tags stay within the input");

  Require(info.MelodyChannel >= -1 && info.MelodyChannel <= 15, "melody channel in range");
  if (info.MelodyChannel < 0) {
    Require(info.MinKey == 0 && info.MaxKey == 0 && info.CommonLowKey == 0 && info.CommonHighKey == 0,
            "no channel, no key range");
  } else {
    Require(info.MinKey <= info.MaxKey, "lowest key not above highest");
    Require(info.CommonLowKey <= info.CommonHighKey && info.CommonHighKey <= info.MaxKey, "common keys in range");
    Require(info.CommonLowKey == 0 || info.MinKey <= info.CommonLowKey, "common low key not below the lowest");
  }
}

}  // namespace lyrscan::fuzz
