// Writes the songs Baloo's test indexes into the folder it is given: the
// indexers' songs and one whose words are in lyric events only.
#include <cstdio>
#include <exception>
#include <filesystem>

#include "tools/indexer_songs.h"
#include "tools/lyric_event_songs.h"
#include "tools/midi_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: baloo-songs FOLDER\n");
    return 2;
  }
  try {
    lyrscan::songs::WriteIndexerSongs(argv[1]);
    lyrscan::songs::WriteBytes((std::filesystem::path(argv[1]) / "lanterns.mid").string(),
                               lyrscan::songs::LyricEventHarbourSong());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "baloo-songs: %s\n", error.what());
    return 1;
  }
  return 0;
}
