// The demo songs: three short karaoke files with public-domain words, made by
// the demo-songs tool and, on Windows, by the tests themselves.
#pragma once

#include <vector>

#include "tools/lyric_song.h"

namespace lyrscan::songs {

struct DemoSong {
  const char* file;
  LyricSong song;
};

const std::vector<DemoSong>& DemoSongs();

}  // namespace lyrscan::songs
