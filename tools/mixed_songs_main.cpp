// mixed-songs POOL COUNT FOLDER: writes COUNT distinct karaoke songs into
// FOLDER, each of 24 lines drawn from POOL (a UTF-8 file of lyric lines), so
// that a benchmark can index a large collection whose words are spread as
// real songs spread them. The same arguments write the same songs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tools/lyric_song.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: mixed-songs POOL COUNT FOLDER\n");
    return 2;
  }
  std::vector<std::string> pool;
  std::ifstream in(argv[1]);
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) pool.push_back(line);
  }
  const long count = std::strtol(argv[2], nullptr, 10);
  if (pool.empty() || count <= 0) {
    std::fprintf(stderr, "mixed-songs: an empty pool or no count\n");
    return 2;
  }
  const std::filesystem::path folder = argv[3];
  std::mt19937_64 random(20261224);
  const auto as_is = [](std::string_view utf8, unsigned) { return std::string(utf8); };
  for (long i = 0; i < count; ++i) {
    lyrscan::songs::LyricSong song;
    song.code_page = 65001;
    song.author = "Singer " + std::to_string(random() % 5000);
    for (int line = 0; line < 24; ++line) {
      song.words += (line > 0 ? (line % 6 == 0 ? "\n\n" : "\n") : "") + pool[random() % pool.size()];
    }
    song.title = "Song " + std::to_string(i) + " " + song.words.substr(0, song.words.find('\n')).substr(0, 30);
    song.tune = {60, 62, 64, 65, 67, 69, 67, 65};
    const std::filesystem::path path = folder / std::to_string(i / 1000) / (std::to_string(i) + ".kar");
    std::filesystem::create_directories(path.parent_path());
    const lyrscan::songs::Bytes bytes = lyrscan::songs::MakeLyricSong(song, as_is);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "mixed-songs: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
