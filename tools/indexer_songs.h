// The songs the desktop search indexer tests look for, each with words to
// find it by: karaoke songs in Western (Windows-1252), Cyrillic
// (Windows-1251) and Japanese (Shift-JIS) text, a song whose words are in
// lyric events, and a MIDI file without lyrics.
//   harbour.kar   "Lighthouse Serenade" by Hélène Marchand: harbour, sailors
//   kalinka.kar   "Калинка" by Иван Ларионов, tagged RUS: малинка
//   sakura.kar    "さくら さくら" by 日本古謡, tagged JPN: かすみ
//   lanterns.mid  "Lantern Light", its words in lyric events only: lanterns
//   instrumental.midi
#pragma once

#include <string>

namespace lyrscan::songs {

// Writes them into `directory`, made if missing; throws on failure.
void WriteIndexerSongs(const std::string& directory);

}  // namespace lyrscan::songs
