/*
 * Makes five small songs in memory and writes them to one directory. Three come from a table of
 * UTF-8 texts that MakeLyricSong encodes, each in its own code page; the other two are built
 * elsewhere and written as they come. An exception ends the run, and the files written before it
 * stay.
 */
#include "tools/indexer_songs.h"

#include <filesystem>
#include <string>
#include <vector>

#include "text/codepage.h"
#include "tools/lyric_event_songs.h"
#include "tools/lyric_song.h"
#include "tools/song_generator.h"

namespace lyrscan::songs {

namespace {

struct NamedLyricSong {
  const char* file;
  LyricSong song;
};

// Each code page has to hold its song's letters: 1252 has the accents of the first, 932 the kana
// and kanji of the last. EncodeCodePage throws otherwise, and the songs after it are not written.
const std::vector<NamedLyricSong>& IndexerSongs() {
  static const std::vector<NamedLyricSong> songs = {
      {"harbour.kar",
       {"Lighthouse Serenade",
        "Hélène Marchand",
        "ENG",
        1252,
        "The har-bour lights are shi-ning bright,\n"
        "The sai-lors sing a-cross the bay,\n"
        "A ca-fé ta-ble by the quay,\n"
        "We dance un-til the break of day.\n",
        {60, 62, 64, 65, 67, 65, 64, 62}}},
      {"kalinka.kar",
       {"Калинка",
        "Иван Ларионов",
        "RUS",
        1251,
        "Ка-лин-ка, ка-лин-ка, ка-лин-ка мо-я!\n"
        "В са-ду я-го-да ма-лин-ка, ма-лин-ка мо-я!\n"
        "\n"
        "Ах, под со-сно-ю, под зе-лё-но-ю,\n"
        "Спать по-ло-жи-те вы ме-ня!\n",
        {64, 62, 60, 62, 64, 64, 64, 62, 62, 62}}},
      {"sakura.kar",
       {"さくら さくら",
        "日本古謡",
        "JPN",
        932,
        "さ-く-ら さ-く-ら や-よ-い の 空 は\n"
        "見-わ-た-す 限-り か-す-み か 雲 か\n"
        "匂-い ぞ 出-ず-る い-ざ-や い-ざ-や\n"
        "見 に ゆ-か-ん\n",
        {69, 69, 71, 69, 69, 71, 69, 71, 72, 71, 69, 71, 69, 65}}},
  };
  return songs;
}

}  // namespace

void WriteIndexerSongs(const std::string& directory) {
  const std::filesystem::path folder = directory;
  // Comes first because WriteBytes opens files but makes no folders; a folder that is already
  // there is no error.
  std::filesystem::create_directories(folder);
  for (const NamedLyricSong& song : IndexerSongs())
    WriteBytes((folder / song.file).string(), MakeLyricSong(song.song, EncodeCodePage));
  // A song with its words in lyric events only, not tagged as karaoke.
  WriteBytes((folder / "lanterns.mid").string(), LyricEventHarbourSong());
  // A plain MIDI file: an indexer must take it without an error.
  WriteBytes((folder / "instrumental.midi").string(), GenerateSong({.karaoke = false, .title = "", .author = ""}));
}

}  // namespace lyrscan::songs
