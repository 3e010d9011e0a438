// One song read from its bytes: the one path from a file's bytes to its
// title, author, language and words, shared by the command, the index, the
// filters for search tools and lyrscan.dll's neighbour lyrscanfilter.dll.
// Texts here are still the narrow text of the file; decoding is the
// platform's (song/decoded_song.h on Linux, filter/song_text on Windows).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "parser/kar_parser.h"

namespace lyrscan {

// Where a song's words came from.
enum class LyricsFrom { kNone, kText, kLyric };

// "", "text" or "lyric".
std::string_view LyricsFromName(LyricsFrom from);

// Where a song's title or author came from.
enum class NameFrom { kNone, kTags, kTrackName, kFileName };

struct SongReading {
  bool Parsed = false;  // a Standard MIDI File
  // The karaoke tags and the melody as lyrscan.dll's request reads them; its
  // Title and Author are raw.
  KarInfo Info;
  // Trimmed; from the tags, else from the song's own fields where they look
  // like names. Empty when the song names none: the caller may take the
  // file's name (SongNamesFromFileName).
  std::string Title;
  std::string Author;
  NameFrom TitleFrom = NameFrom::kNone;
  NameFrom AuthorFrom = NameFrom::kNone;
  // The words laid out in lines, each ended by CR LF; empty without words.
  std::string Lyrics;
  LyricsFrom From = LyricsFrom::kNone;

  bool HasWords() const { return From != LyricsFrom::kNone; }
};

// Parses the file's bytes. Running out of memory throws Failure(E_OUTOFMEMORY).
SongReading ReadSongBytes(std::span<const std::uint8_t> bytes);

// Whether a field of the song (a track's name) reads as a song's name: not
// blank, not a placeholder ("Track 1", "untitled"), not an instrument's or a
// part's name, not a notice.
bool LooksLikeName(std::string_view name);

// Title and author from a file's name without its folder and extension:
// "Artist - Title" gives both, a bare name only the title. Both trimmed.
struct SongNames {
  std::string Title;
  std::string Author;
};
SongNames SongNamesFromFileName(std::string_view stem);

}  // namespace lyrscan
