// The song book: one self-contained HTML page listing songs, with a search box
// that filters the list as one types.
#pragma once

#include <span>
#include <string>

namespace lyrscan {

struct SongbookEntry {
  std::string Title, Author, Language;  // UTF-8
  std::string Range;                    // the melody's common range, as "A2-E4", or empty
};

// The whole page, listing the songs in the order given (the caller sorts them
// by author, then title). Every text from a song is escaped; bytes that are not
// UTF-8 show as U+FFFD. The page loads nothing: its style and script are inline
// and its Content-Security-Policy allows only those two.
std::string RenderSongbook(std::span<const SongbookEntry> songs);

}  // namespace lyrscan
