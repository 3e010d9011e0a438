#include "kde/kde_song.h"

#include <new>

#include "cli/song_file.h"
#include "text/codepage.h"

namespace lyrscan::kde {

namespace {

std::string OneNewlinePerLine(const std::string& lyrics) {
  std::string out;
  out.reserve(lyrics.size());
  for (std::size_t i = 0; i < lyrics.size(); ++i) {
    if (lyrics[i] == '\r' && i + 1 < lyrics.size() && lyrics[i + 1] == '\n') continue;
    out += lyrics[i];
  }
  return out;
}

}  // namespace

std::optional<KdeSong> ReadKdeSong(const std::string& path) {
  try {
    const cli::Song song = cli::ReadSong(path);
    if (song.status != cli::SongStatus::kRead || !song.parsed || !song.info.IsKaraoke) return std::nullopt;
    const unsigned code_page = DetectCodePage(song.info, song.lyrics);
    KdeSong out;
    out.title = DecodeCodePage(song.info.Title, code_page);
    out.author = DecodeCodePage(song.info.Author, code_page);
    out.language = DecodeCodePage(song.info.Language, code_page);
    out.lyrics = OneNewlinePerLine(DecodeCodePage(song.lyrics, code_page));
    return out;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace lyrscan::kde
