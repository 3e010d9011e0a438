// Generated songs of a chosen shape, from a seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/midi_builder.h"

namespace lyrscan::songs {

struct SongShape {
  int tracks = 4;   // the lyric track, a melody track and accompaniment
  int notes = 400;  // note-ons in all, spread over the music tracks
  int syllables = 100;
  int syllables_per_line = 6;
  int lines_per_paragraph = 4;
  std::uint16_t division = 480;
  std::uint32_t seed = 1;
  bool karaoke = true;  // false: plain MIDI without karaoke tags
  bool name_melody_track = true;
  std::string title = "Generated Song";
  std::string author = "The Generator";
  std::string language = "ENG";
  int controls_per_note = 0;  // control changes and pitch bends beside each accompaniment note
};

Bytes GenerateSong(const SongShape& shape);

// A karaoke song with irregular timing from a seed: lyrics on one or several
// tracks, ticks that repeat, jump far ahead or step back (five-byte delta
// times), slash-only lines, running status, system exclusive events, keys
// up to 127 and now and then a note-on cut off by its track's end.
Bytes ScrambledSong(std::uint32_t seed);

// Files made to cost a careless reader dearly.

// `notes` note-ons (and a syllable beside each) spread over 64 tracks, every
// track earlier than the one before: in the order the tracks are stepped, each
// arrival lands before all earlier ones.
Bytes BackwardTicksSong(int notes);
// `syllables` syllables, each with a melody note at its tick, lines of eight,
// no track named "melody", so the channel is found by matching every note
// against the syllables.
Bytes ManySyllablesSong(int syllables);
// `lines` lines, all starting at one tick.
Bytes ManyLinesOneTickSong(int lines);
// `events` lyric events on one tick, each syllable twice, some ending lines.
Bytes ManyLyricEventsOneTickSong(int events);
// One track whose chunk declares 4 GiB - 1 of body, in a file of `file_size`
// bytes (at least 22).
Bytes HugeDeclaredBodySong(std::size_t file_size = 30);
// A karaoke track that ends in a text event declaring `declared` bytes, in a
// file of about `file_size` bytes.
Bytes HugeMetaEventSong(std::size_t file_size = 128, std::uint32_t declared = 0x7FFFFFFFu);
// A header declaring `tracks` tracks in a file that holds only the first one.
Bytes ManyTracksSong(int tracks = 65535);

// Named inputs for a fuzzer's seed corpus: songs of every shape, the hostile
// shapes at small sizes, cut-off and malformed headers and chunks.
struct NamedSong {
  std::string name;
  Bytes bytes;
};
std::vector<NamedSong> SeedSongs();

// The bodies of a file's track chunks joined by "MTrk", the input form of
// the track-level fuzzer; and back: one chunk per piece under a header.
Bytes JoinTrackBodies(const Bytes& midi_file);
Bytes TracksToFile(const std::uint8_t* data, std::size_t size, std::uint16_t division = 480);

}  // namespace lyrscan::songs
