// Generated songs of a chosen shape, from a seed.
#pragma once

#include <cstdint>
#include <string>

#include "tools/midi_builder.h"

namespace lyrscan::songs {

struct SongShape {
  int tracks = 4;              // the lyric track, a melody track and accompaniment
  int notes = 400;             // note-ons in all, spread over the music tracks
  int syllables = 100;
  int syllables_per_line = 6;
  int lines_per_paragraph = 4;
  std::uint16_t division = 480;
  std::uint32_t seed = 1;
  bool karaoke = true;         // false: plain MIDI without karaoke tags
  bool name_melody_track = true;
  std::string title = "Generated Song";
  std::string author = "The Generator";
  std::string language = "ENG";
};

Bytes GenerateSong(const SongShape& shape);

}  // namespace lyrscan::songs
