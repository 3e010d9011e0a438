// The whole parse of one input from memory, and the promises every result
// keeps, whatever the input. The fuzz targets abort on a broken promise, so
// the fuzzer reports it like a crash; the replay test reports it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "models/literal_parse.h"
#include "parser/kar_parser.h"

namespace lyrscan::fuzz {

constexpr std::size_t kLiteralModelLimit = 16 * 1024;

// The first promise the parse of `data` breaks, or nullptr.
inline const char* BrokenPromise(const std::uint8_t* data, std::size_t size) {
  HANDLE file = CreateMemoryFile(data, size);
  if (file == INVALID_HANDLE_VALUE) return "memory file opens";
  std::string lyrics;
  KarInfo info;
  const bool ok = ParseKarFile(&file, lyrics, info);
  CloseHandle(file);

  std::string buffer_lyrics;
  KarInfo buffer_info;
  const bool buffer_ok = ParseKarBuffer({data, size}, buffer_lyrics, buffer_info);
  if (buffer_ok != ok || buffer_lyrics != lyrics || !(buffer_info == info)) {
    return "a parse from memory gives what a parse through a handle gives";
  }
  // The song-reading path's parse reads the plug-in's part unchanged, and
  // lays out what it adds within the input's size.
  SongParse song;
  if (ParseSongBuffer({data, size}, song) != ok) return "the song parse succeeds where the plug-in's does";
  if (ok && (song.TextLyrics != lyrics || !(song.Info == info))) return "the song parse reads what the plug-in reads";
  for (const LaidOutLyrics* laid_out : {&song.LyricLyrics, &song.OtherTextLyrics}) {
    if (laid_out->Text.size() > 4 * size + 16) return "laid-out words stay within a few times the input";
    if (!laid_out->Text.empty() && !laid_out->Text.ends_with("\r\n\r\n"))
      return "laid-out words end with two line breaks";
  }

  // The literal steps search syllables one by one: kept to inputs they
  // parse quickly.
  if (size <= kLiteralModelLimit) {
    const model::LiteralResult literal = model::LiteralParse({data, size});
    if (literal.ok != ok || literal.lyrics != lyrics || !(literal.info == info)) {
      return "the parse gives what its literal steps give";
    }
  }

  // The header's length field, the bytes the input lacks reading as 0.
  std::uint32_t header_length = 0;
  for (std::size_t i = 4; i < 8; ++i) header_length = (header_length << 8) | (i < size ? data[i] : 0);
  const bool is_midi = size >= 4 && std::memcmp(data, "MThd", 4) == 0 && header_length >= 6;
  if (ok != is_midi) return "only a valid header parses, and every one does";
  if (!ok) return lyrics.empty() && info == KarInfo{} ? nullptr : "a refused file leaves lyrics and record alone";

  if (info.Charset != (info.Language == "RUS" ? 204 : 1)) return "character set follows the language";
  if (!info.IsKaraoke && !(lyrics.empty() && info.Title.empty() && info.Author.empty() && info.Language.empty())) {
    return "a file without karaoke tags yields no text";
  }
  if (!lyrics.empty() && (lyrics.size() < 4 || lyrics.compare(lyrics.size() - 4, 4, "\r\n\r\n") != 0)) {
    return "lyrics end with two line breaks";
  }
  // Text comes from the file's bytes and a bounded padding: no swelling.
  if (lyrics.size() > 4 * size + 16) return "lyrics stay within a few times the input";
  if (info.Title.size() > 2 * size || info.Author.size() > 2 * size) return "tags stay within the input";

  if (info.MelodyChannel < -1 || info.MelodyChannel > 15) return "melody channel in range";
  if (info.MelodyChannel < 0 || !info.IsKaraoke) {
    if (info.MelodyChannel != -1) return "no syllables, no melody channel";
    if (info.MinKey != 0 || info.MaxKey != 0 || info.CommonLowKey != 0 || info.CommonHighKey != 0) {
      return "no channel, no key range";
    }
    return nullptr;
  }
  if (info.MinKey > info.MaxKey) return "lowest key not above highest";
  if (info.CommonLowKey > info.CommonHighKey || info.CommonHighKey > info.MaxKey) return "common keys in range";
  if (info.CommonLowKey != 0 && info.MinKey > info.CommonLowKey) return "common low key not below the lowest";
  return nullptr;
}

inline void ParseAndCheck(const std::uint8_t* data, std::size_t size) {
  if (const char* broken = BrokenPromise(data, size)) {
    std::fprintf(stderr, "broken promise: %s\n", broken);
    std::abort();
  }
}

}  // namespace lyrscan::fuzz
