/*
 * Supplies EncodeCodePage as the encoder, so lyric_song.cpp itself needs no iconv.
 */
#include "text/codepage.h"
#include "tools/lyric_song.h"

namespace lyrscan::songs {

Bytes MakeLyricSong(const LyricSong& song) { return MakeLyricSong(song, EncodeCodePage); }

}  // namespace lyrscan::songs
