// Writes the demo songs: three short karaoke files with public-domain words.
// Usage: demo-songs DIRECTORY
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "text/codepage.h"
#include "tools/demo_song_book.h"

// Songs are written one by one, so a failure returns 1 and leaves the earlier files in place.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: demo-songs DIRECTORY\n";
    return 2;
  }
  try {
    std::filesystem::create_directories(argv[1]);
    for (const lyrscan::songs::DemoSong& song : lyrscan::songs::DemoSongs()) {
      // The song is built and encoded before WriteBytes opens the file, so text that cannot be
      // encoded leaves no empty file behind.
      lyrscan::songs::WriteBytes((std::filesystem::path(argv[1]) / song.file).string(),
                                 lyrscan::songs::MakeLyricSong(song.song, lyrscan::EncodeCodePage));
    }
  } catch (const std::exception& error) {
    std::cerr << "demo-songs: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
