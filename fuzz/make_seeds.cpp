// Writes the fuzzers' seed corpora: the generated seed songs as whole files
// into the first folder and as joined track bodies into the second; files
// of any further folders (real songs) are added to the second in that form.
// With --file-from-tracks IN OUT it turns one input of the track fuzzer into
// the whole file that fuzzer parsed, the form tests/regressions/ keeps.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "tools/lyric_event_songs.h"
#include "tools/song_generator.h"

namespace fs = std::filesystem;
using lyrscan::songs::Bytes;

namespace {

Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--file-from-tracks") {
    const Bytes tracks = ReadAll(argv[2]);
    lyrscan::songs::WriteBytes(argv[3], lyrscan::songs::TracksToFile(tracks.data(), tracks.size()));
    return 0;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FILES-DIR TRACKS-DIR [SONG-DIR...]\n       %s --file-from-tracks IN OUT\n", argv[0],
                 argv[0]);
    return 2;
  }
  const fs::path files = argv[1];
  const fs::path tracks = argv[2];
  fs::create_directories(files);
  fs::create_directories(tracks);
  int written = 0;
  for (const auto& seed : lyrscan::songs::SeedSongs()) {
    lyrscan::songs::WriteBytes((files / (seed.name + ".mid")).string(), seed.bytes);
    lyrscan::songs::WriteBytes((tracks / (seed.name + ".tracks")).string(),
                               lyrscan::songs::JoinTrackBodies(seed.bytes));
    ++written;
  }
  // Songs with their words in lyric events, in each shape the layout knows.
  int shape = 0;
  for (const auto& fixture : lyrscan::songs::LyricEventFixtures()) {
    const std::string name = "lyric-events-" + std::to_string(shape++);
    lyrscan::songs::WriteBytes((files / (name + ".mid")).string(), fixture.bytes);
    lyrscan::songs::WriteBytes((tracks / (name + ".tracks")).string(), lyrscan::songs::JoinTrackBodies(fixture.bytes));
    ++written;
  }
  for (int i = 3; i < argc; ++i) {
    if (!fs::is_directory(argv[i])) continue;
    for (const auto& entry : fs::directory_iterator(argv[i])) {
      if (!entry.is_regular_file()) continue;
      const Bytes song = ReadAll(entry.path());
      lyrscan::songs::WriteBytes((tracks / (entry.path().filename().string() + ".tracks")).string(),
                                 lyrscan::songs::JoinTrackBodies(song));
      ++written;
    }
  }
  std::printf("%d seeds written\n", written);
  return 0;
}
