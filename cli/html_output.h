// A song as one UTF-8 HTML document, the form Recoll's and Omega's filters
// hand to the indexer: title, author and language as head fields, the lyrics
// as the body with a <br> at each line end.
#pragma once

#include <string>
#include <string_view>

#include "cli/output.h"

namespace lyrscan::cli {

// A song's texts, already decoded to UTF-8.
struct SongText {
  std::string title;
  std::string author;
  std::string language;
  std::string lyrics;  // lines end in "\r\n" (a lone '\r' or '\n' counts too)
};

// Appends `text` with &, <, >, " and ' written as references, so that it is
// safe both in element content and in a quoted attribute value. Control
// characters other than tab become spaces: they are not allowed in HTML.
void AppendHtmlEscaped(std::string& out, std::string_view text);

// The whole document; a head field is left out when its text is empty, and a
// song without lyrics has an empty body.
std::string SongHtml(const SongText& song);

// A song file read and decoded for a filter. `error` says why the file could
// not be read; a MIDI file without lyrics reads well, with empty texts.
// Running out of memory while decoding throws std::bad_alloc.
struct SongFile {
  bool ok = false;
  std::string error;
  SongText text;
};
SongFile ReadSongText(const std::string& path);

// `lyrscan --html FILE`: the document on `out` and 0 when the file could be
// read; otherwise the reason on stderr and 1 (kWriteFailedStatus when the
// document could not be written).
int PrintSongHtml(const std::string& path, Output& out);

}  // namespace lyrscan::cli
