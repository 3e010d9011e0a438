/*
 * Reads a song, detects its code page and cleans each decoded text; no song comes back when the
 * file was not read or has no words.
 */
#include "kde/kde_song.h"

#include <new>

#include "song/decoded_song.h"
#include "song/song_file.h"
#include "text/utf8.h"

namespace lyrscan::kde {

std::optional<KdeSong> ReadKdeSong(const std::string& path) {
  try {
    const SongFile file = ReadSongFile(path);
    if (file.Status != SongStatus::kRead || !file.Song.HasWords()) return std::nullopt;
    const DecodedSong song = DecodeSong(file.Song, {.rule = CodePageChoice::Rule::kDetect}, path);
    return KdeSong{CleanText(song.Title), CleanText(song.Author), CleanText(song.Language), CleanText(song.Lyrics)};
  } catch (const std::bad_alloc&) {
    // Running out of memory also counts as no song.
    return std::nullopt;
  }
}

}  // namespace lyrscan::kde
