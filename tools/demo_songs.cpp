// Writes the demo songs: three short karaoke files with public-domain words.
// Usage: demo-songs DIRECTORY
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "text/codepage.h"
#include "tools/midi_builder.h"

namespace {

using lyrscan::songs::Bytes;
using lyrscan::songs::MidiBuilder;
using lyrscan::songs::TrackBuilder;

struct DemoSong {
  const char* file;
  const char* title;
  const char* author;
  const char* language;
  unsigned code_page;
  // Verses separated by blank lines; syllables of a word joined by '-'.
  const char* words;
  std::vector<std::uint8_t> tune;  // one key per syllable, repeated as needed
};

// One syllable per beat, a beat of rest after each line and between
// verses an interlude. The melody track plays a note on every syllable.
Bytes MakeSong(const DemoSong& song) {
  constexpr std::uint32_t kBeat = 480;
  MidiBuilder midi(kBeat);
  TrackBuilder& words = midi.AddTrack();
  words.Name(0, "Words")
      .Text(0, "@KMIDI KARAOKE FILE")
      .Text(0, std::string("@L") + song.language)
      .Text(0, lyrscan::EncodeCodePage(std::string("@T") + song.title, song.code_page))
      .Text(0, lyrscan::EncodeCodePage(std::string("@T") + song.author, song.code_page));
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
      for (std::size_t start = 0; start <= word.size();) {
        const std::size_t dash = word.find('-', start);
        const bool last = dash == std::string::npos;
        std::string syllable = word.substr(start, last ? std::string::npos : dash - start);
        if (last) syllable += ' ';
        if (first) syllable = (new_verse ? "\\" : "/") + syllable;
        words.Text(tick - last_word, lyrscan::EncodeCodePage(syllable, song.code_page));
        last_word = tick;
        const std::uint8_t key = song.tune[note++ % song.tune.size()];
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

const std::vector<DemoSong>& DemoSongs() {
  static const std::vector<DemoSong> songs = {
      {"twinkle.kar",
       "Twinkle, Twinkle, Little Star",
       "Jane Taylor",
       "ENG",
       1252,
       "Twin-kle, twin-kle, lit-tle star,\n"
       "How I won-der what you are!\n"
       "Up a-bove the world so high,\n"
       "Like a dia-mond in the sky.\n"
       "\n"
       "When the bla-zing sun is gone,\n"
       "When he noth-ing shines up-on,\n"
       "Then you show your lit-tle light,\n"
       "Twin-kle, twin-kle, all the night.\n",
       {60, 60, 67, 67, 69, 69, 67, 65, 65, 64, 64, 62, 62, 60,
        67, 67, 65, 65, 64, 64, 62, 67, 67, 65, 65, 64, 64, 62}},
      {"amazing-grace.kar",
       "Amazing Grace",
       "John Newton",
       "ENG",
       1252,
       "A-ma-zing grace! How sweet the sound\n"
       "That saved a wretch like me!\n"
       "I once was lost, but now am found;\n"
       "Was blind, but now I see.\n"
       "\n"
       "'Twas grace that taught my heart to fear,\n"
       "And grace my fears re-lieved;\n"
       "How pre-cious did that grace ap-pear\n"
       "The hour I first be-lieved.\n",
       {55, 60, 64, 60, 64, 62, 60, 57, 55, 55, 60, 64, 60, 64, 62, 67, 64, 67, 64, 60, 55, 57, 60, 57, 55}},
      {"vo-pole-beryoza.kar",
       "Во поле берёза стояла",
       "Русская народная песня",
       "RUS",
       1251,
       "Во по-ле бе-рё-за сто-я-ла,\n"
       "Во по-ле куд-ря-ва-я сто-я-ла,\n"
       "Лю-ли, лю-ли, сто-я-ла,\n"
       "Лю-ли, лю-ли, сто-я-ла.\n"
       "\n"
       "Не-ко-му бе-рё-зу за-ло-ма-ти,\n"
       "Не-ко-му куд-ря-ву за-ло-ма-ти,\n"
       "Лю-ли, лю-ли, за-ло-ма-ти,\n"
       "Лю-ли, лю-ли, за-ло-ма-ти.\n",
       {57, 57, 57, 57, 60, 60, 59, 57, 55, 52, 57, 57, 57, 60, 60, 59, 57, 55, 52, 52}},
  };
  return songs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: demo-songs DIRECTORY\n";
    return 2;
  }
  try {
    std::filesystem::create_directories(argv[1]);
    for (const DemoSong& song : DemoSongs()) {
      lyrscan::songs::WriteBytes((std::filesystem::path(argv[1]) / song.file).string(), MakeSong(song));
    }
  } catch (const std::exception& error) {
    std::cerr << "demo-songs: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
