/*
 * Builds a two-track karaoke MIDI file in memory: one track carries the tags and the sung words,
 * the other a note for each word on the same beat.
 */
#include "tests/index/lyric_song.h"

#include <sstream>

#include "text/codepage.h"

namespace lyrscan::test {

songs::Bytes MakeLyricSong(const LyricSong& song) {
  constexpr std::uint32_t kBeat = 480;
  songs::MidiBuilder midi(kBeat);
  songs::TrackBuilder& words = midi.AddTrack();
  words.Name(0, "Words")
      .Text(0, "@KMIDI KARAOKE FILE")
      .Text(0, "@L" + song.language)
      .Text(0, EncodeCodePage("@T" + song.title, song.code_page))
      .Text(0, EncodeCodePage("@T" + song.author, song.code_page));
  songs::TrackBuilder& melody = midi.AddTrack();
  melody.Name(0, "Melody");
  std::istringstream stream(song.words);
  bool first = true;
  std::uint8_t key = 60;
  for (std::string word; stream >> word;) {
    words.Text(kBeat, EncodeCodePage((first ? "\\" : "") + word + " ", song.code_page));
    // Deltas count from the track's last event: the first note sounds from 480 to 880, the second
    // starts at 960, together with its word.
    melody.NoteOn(first ? kBeat : 80, 0, key).NoteOff(kBeat - 80, 0, key);
    // Climbs a semitone and wraps within the octave: 60 gives 61, and 71 gives 60 + 12 % 12 = 60.
    key = static_cast<std::uint8_t>(60 + (key - 59) % 12);
    first = false;
  }
  words.EndOfTrack();
  melody.EndOfTrack();
  return midi.Build();
}

}  // namespace lyrscan::test
