/*
 * Keeps the demo songs as UTF-8 constants, built on the first call and shared by reference from
 * then on. The words carry their own layout, which MakeLyricSong reads: a hyphen parts two
 * syllables and an empty line two verses. A song's code page must hold all its letters, or
 * encoding it throws.
 */
#include "tools/demo_song_book.h"

namespace lyrscan::songs {

const std::vector<DemoSong>& DemoSongs() {
  // A list of keys starts over when the syllables outnumber it. The 28 keys of the first tune
  // match a verse of four lines with seven syllables each, so its second verse begins on the first
  // key again; a changed hyphen there would shift the melody against the words.
  static const std::vector<DemoSong> songs = {
      {"twinkle.kar",
       {"Twinkle, Twinkle, Little Star",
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
         67, 67, 65, 65, 64, 64, 62, 67, 67, 65, 65, 64, 64, 62}}},
      {"amazing-grace.kar",
       {"Amazing Grace",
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
        {55, 60, 64, 60, 64, 62, 60, 57, 55, 55, 60, 64, 60, 64, 62, 67, 64, 67, 64, 60, 55, 57, 60, 57, 55}}},
      {"vo-pole-beryoza.kar",
       {"Во поле берёза стояла",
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
        {57, 57, 57, 57, 60, 60, 59, 57, 55, 52, 57, 57, 57, 60, 60, 59, 57, 55, 52, 52}}},
  };
  return songs;
}

}  // namespace lyrscan::songs
