/*
 * Writes the words and the melody in one pass over the text, on two tracks that share a running
 * tick. A delta counts from the last event of its own track, so last_word and last_note are kept
 * apart.
 */
#include "tools/lyric_song.h"

#include <sstream>

namespace lyrscan::songs {

Bytes MakeLyricSong(const LyricSong& song, const Encoder& encode) {
  constexpr std::uint32_t kBeat = 480;
  // An empty tune becomes one key, so the modulo below has no zero divisor.
  const std::vector<std::uint8_t> tune = song.tune.empty() ? std::vector<std::uint8_t>{60} : song.tune;
  MidiBuilder midi(kBeat);
  TrackBuilder& words = midi.AddTrack();
  words.Name(0, "Words")
      .Text(0, "@KMIDI KARAOKE FILE")
      .Text(0, "@L" + song.language)
      .Text(0, encode("@T" + song.title, song.code_page))
      .Text(0, encode("@T" + song.author, song.code_page));
  TrackBuilder& melody = midi.AddTrack();
  melody.Name(0, "Melody");

  std::uint32_t tick = 2 * kBeat;
  std::uint32_t last_word = 0;
  std::uint32_t last_note = 0;
  std::size_t note = 0;
  bool new_verse = true;
  std::istringstream verses(song.words);
  for (std::string line; std::getline(verses, line);) {
    if (line.empty()) {
      new_verse = true;
      tick += 26 * kBeat;  // an interlude: the lyrics show a blank line
      continue;
    }
    std::istringstream word_stream(line);
    bool first = true;
    for (std::string word; word_stream >> word;) {
      // "lit-tle" gives "lit" and then "tle ", the blank marking the end of the word. The bound is
      // <= so that a word ending in '-' still gets its closing blank.
      for (std::size_t start = 0; start <= word.size();) {
        const std::size_t dash = song.hyphens_join_syllables ? word.find('-', start) : std::string::npos;
        const bool last = dash == std::string::npos;
        std::string syllable = word.substr(start, last ? std::string::npos : dash - start);
        if (last) syllable += ' ';
        if (first) syllable = (new_verse ? "\\" : "/") + syllable;
        words.Text(tick - last_word, encode(syllable, song.code_page));
        last_word = tick;
        const std::uint8_t key = tune[note++ % tune.size()];
        // A note lasts 460 of 480 ticks: the first starts at tick 960 and ends at 1420, so the
        // next, at 1440, has delta 20.
        melody.NoteOn(tick - last_note, 0, key).NoteOff(kBeat - 20, 0, key);
        last_note = tick + kBeat - 20;
        tick += kBeat;
        first = new_verse = false;
        if (last) break;
        start = dash + 1;
      }
    }
    tick += kBeat;
  }
  words.EndOfTrack();
  melody.EndOfTrack();
  return midi.Build();
}

}  // namespace lyrscan::songs
