// Writes the fuzzers' seed corpora: the generated seed songs as whole files
// into the first folder and as joined track bodies into the second; files
// of any further folders (real songs) are added to the second in that form.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tools/song_generator.h"

namespace fs = std::filesystem;
using lyrscan::songs::Bytes;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILES-DIR TRACKS-DIR [SONG-DIR...]\n", argv[0]);
    return 2;
  }
  const fs::path files = argv[1];
  const fs::path tracks = argv[2];
  fs::create_directories(files);
  fs::create_directories(tracks);
  int written = 0;
  for (const auto& seed : lyrscan::songs::SeedSongs()) {
    lyrscan::songs::WriteBytes((files / (seed.name + ".mid")).string(), seed.bytes);
    lyrscan::songs::WriteBytes((tracks / (seed.name + ".tracks")).string(), lyrscan::songs::JoinTrackBodies(seed.bytes));
    ++written;
  }
  for (int i = 3; i < argc; ++i) {
    if (!fs::is_directory(argv[i])) continue;
    for (const auto& entry : fs::directory_iterator(argv[i])) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const Bytes song((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      lyrscan::songs::WriteBytes((tracks / (entry.path().filename().string() + ".tracks")).string(),
                                 lyrscan::songs::JoinTrackBodies(song));
      ++written;
    }
  }
  std::printf("%d seeds written\n", written);
  return 0;
}
