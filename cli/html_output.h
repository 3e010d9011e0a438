// A song as one UTF-8 HTML document, the form Recoll's and Omega's filters
// hand to the indexer: title, author and language as head fields, the lyrics
// as the body with a <br> at each line end.
#pragma once

#include <string>
#include <string_view>

#include "cli/output.h"

namespace lyrscan::cli {

// A song's texts as the document shows them, in UTF-8.
struct HtmlSongText {
  std::string title;
  std::string author;
  std::string language;
  std::string lyrics;  // a line ends in "\n", "\r\n" or a lone '\r'
};

// The whole document; a head field is left out when its text is empty, and a
// song without lyrics has an empty body.
std::string SongHtml(const HtmlSongText& song);

// A song file read and decoded for a filter, its code page detected.
// `error` says why the file could not be read; a MIDI file without words
// reads well, with empty texts. Running out of memory throws std::bad_alloc.
struct SongDocument {
  bool ok = false;
  std::string error;
  HtmlSongText text;
};
SongDocument ReadSongDocument(const std::string& path);

// `lyrscan --html FILE`: the document on `out` and 0 when the file could be
// read; otherwise the reason on stderr and 1 (kWriteFailedStatus when the
// document could not be written).
int PrintSongHtml(const std::string& path, Output& out);

}  // namespace lyrscan::cli
