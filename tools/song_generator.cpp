#include "tools/song_generator.h"

#include <algorithm>
#include <random>

namespace lyrscan::songs {

namespace {

constexpr const char* kSyllables[] = {"la ", "da", "di ", "lo", "ve ", "sun", "shine ", "a", "way ", "home ",
                                      "in ", "the ", "sky", "night ", "star", "ry "};

}  // namespace

Bytes GenerateSong(const SongShape& shape) {
  std::mt19937 random(shape.seed);
  MidiBuilder midi(shape.division);
  const std::uint32_t beat = shape.division;
  const std::uint32_t step = std::max<std::uint32_t>(beat / 2, 1);

  TrackBuilder& words = midi.AddTrack();
  words.Name(0, "Words");
  if (shape.karaoke) {
    words.Text(0, "@KMIDI KARAOKE FILE");
    words.Text(0, "@L" + shape.language);
    words.Text(0, "@T" + shape.title);
    words.Text(0, "@T" + shape.author);
  }
  // Syllable ticks; the melody plays a note on each of them.
  std::vector<std::uint32_t> syllable_ticks;
  std::uint32_t tick = 4 * beat;
  std::uint32_t last = 0;
  for (int i = 0; i < shape.syllables; ++i) {
    std::string text = kSyllables[random() % std::size(kSyllables)];
    if (i % shape.syllables_per_line == 0 && i > 0) {
      const bool paragraph = (i / shape.syllables_per_line) % shape.lines_per_paragraph == 0;
      text.insert(text.begin(), paragraph ? '\\' : '/');
      tick += paragraph ? 4 * beat : beat;
    }
    words.Text(tick - last, text);
    syllable_ticks.push_back(tick);
    last = tick;
    tick += step * (1 + random() % 2);
  }
  words.EndOfTrack();

  const int music_tracks = std::max(shape.tracks - 1, 0);
  if (music_tracks == 0) return midi.Build();

  // The melody follows the syllables; the other tracks share what is left.
  const int melody_notes = std::min<int>(shape.notes, static_cast<int>(syllable_ticks.size()));
  const int other_tracks = music_tracks - 1;
  const int other_notes = shape.notes - melody_notes;
  TrackBuilder& melody = midi.AddTrack();
  if (shape.name_melody_track) melody.Name(0, "Melody");
  last = 0;
  std::uint8_t key = 64;
  for (int i = 0; i < melody_notes; ++i) {
    key = static_cast<std::uint8_t>(std::clamp<int>(key + static_cast<int>(random() % 7) - 3, 55, 79));
    melody.NoteOn(syllable_ticks[i] - last, 0, key);
    melody.NoteOff(step / 2, 0, key);
    last = syllable_ticks[i] + step / 2;
  }
  melody.EndOfTrack();
  if (other_tracks <= 0) {
    return midi.Build();
  }
  const int per_track = other_notes / other_tracks;
  for (int t = 0; t < other_tracks; ++t) {
    TrackBuilder& track = midi.AddTrack();
    const auto channel = static_cast<std::uint8_t>(1 + t % 15);
    track.Name(0, "Part " + std::to_string(t + 1));
    const int count = per_track + (t < other_notes % other_tracks ? 1 : 0);
    for (int i = 0; i < count; ++i) {
      const auto note = static_cast<std::uint8_t>(36 + random() % 48);
      track.NoteOn(i == 0 ? 4 * beat : step / 2, channel, note, static_cast<std::uint8_t>(60 + random() % 60));
      track.NoteOff(step / 2, channel, note);
    }
    track.EndOfTrack();
  }
  return midi.Build();
}

}  // namespace lyrscan::songs
