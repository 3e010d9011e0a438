#include "kde/kde_song.h"

#include <new>

#include "song/decoded_song.h"
#include "song/song_file.h"

namespace lyrscan::kde {

std::optional<KdeSong> ReadKdeSong(const std::string& path) {
  try {
    const SongFile file = ReadSongFile(path);
    if (file.Status != SongStatus::kRead || !file.Song.HasWords()) return std::nullopt;
    const DecodedSong song = DecodeSong(file.Song, {.rule = CodePageChoice::Rule::kDetect}, path);
    return KdeSong{song.Title, song.Author, song.Language, song.Lyrics};
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace lyrscan::kde
