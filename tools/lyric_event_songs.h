// Songs whose words are in standard lyric events (type 5), in the shapes real
// files use them, each with the lyrics lyrscan lays out of it.
#pragma once

#include <string>
#include <vector>

#include "tools/midi_builder.h"

namespace lyrscan::songs {

struct LyricEventFixture {
  const char* name;  // what the song shows
  Bytes bytes;
  std::string lyrics;      // as the song-reading path lays them out, CR LF line ends
  bool from_lyric_events;  // false: the words come from the text events
};

// One fixture of each shape: carriage returns and line feeds ending lines
// and paragraphs, '/' and '\' as in text events, hyphenated syllables, no
// line marks, the same words on two tracks, both kinds of event, karaoke
// tags with the words only in lyric events, and karaoke tags with the words
// in text events of another track.
std::vector<LyricEventFixture> LyricEventFixtures();

// "Lantern Light", its words in lyric events only and its title only in its
// first track's name: found by "lanterns".
Bytes LyricEventHarbourSong();

}  // namespace lyrscan::songs
