// Writes the songs the desktop search indexer tests look for.
// Usage: indexer-songs DIRECTORY
#include <exception>
#include <iostream>

#include "tools/indexer_songs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: indexer-songs DIRECTORY\n";
    return 2;
  }
  try {
    lyrscan::songs::WriteIndexerSongs(argv[1]);
  } catch (const std::exception& error) {
    std::cerr << "indexer-songs: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
