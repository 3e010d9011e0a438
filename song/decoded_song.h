// A song decoded to UTF-8 for the outputs on Linux: the command's records,
// the filters for search tools and the index all show this.
#pragma once

#include <string>
#include <string_view>

#include "song/song_reading.h"
#include "text/codepage.h"

namespace lyrscan {

struct DecodedSong {
  bool IsKaraoke = false;  // karaoke tags seen
  // UTF-8, never ill-formed. Title and author are trimmed; when the song
  // names none, they come from the file's name. Control characters are kept
  // for each output to show in its own way.
  std::string Title;
  std::string Author;
  std::string Language;
  std::string Lyrics;  // one '\n' at each line end
  unsigned CodePage = 0;
  LyricsFrom From = LyricsFrom::kNone;
  NameFrom TitleFrom = NameFrom::kNone;
  NameFrom AuthorFrom = NameFrom::kNone;
  KarInfo Info;  // the melody record; its texts raw

  bool HasWords() const { return From != LyricsFrom::kNone; }
};

// Decodes the song's texts in the code page `choice` gives. `path` names the
// file, for the names of a song that has none; empty for none. Running out of
// memory throws std::bad_alloc.
DecodedSong DecodeSong(const SongReading& song, const CodePageChoice& choice, std::string_view path);

// Lyrics with each line end "\r\n" made "\n"; other carriage returns stay.
std::string LinesEndingInNewline(std::string_view lyrics);

}  // namespace lyrscan
