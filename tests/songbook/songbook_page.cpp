// Writes a song book page for the browser tests:
//   songbook-page ENTRIES.json PAGE.html   entries as [[author, title, language], ...], in that order
//   songbook-page --generate N PAGE.html   N generated songs, sorted by author, then title
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/songbook.h"

namespace {

using lyrscan::SongbookEntry;

std::vector<SongbookEntry> ReadEntries(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot open ") + path);
  std::vector<SongbookEntry> entries;
  for (const auto& row : nlohmann::json::parse(in)) {
    entries.push_back({row.at(1).get<std::string>(), row.at(0).get<std::string>(), row.at(2).get<std::string>()});
  }
  return entries;
}

// Titles of two to four words from a mixed vocabulary, so that searches for a
// Latin, an accented or a Cyrillic word each match some rows and not others.
std::vector<SongbookEntry> GenerateEntries(std::size_t count) {
  static constexpr std::string_view kWords[] = {
      "Love", "Night", "Dancing", "Queen",  "River",  "Heart",  "Summer", "Blue",   "Café",   "Niño",
      "Über", "Señor", "Élan",    "Ёлка",   "Солнце", "Любовь", "Ночь",   "Берёза", "Дорога", "Звезда",
      "Fire", "Rain",  "Moon",    "Street", "Dream",  "Road",   "Sky",    "Gold",   "Wild",   "Home"};
  static constexpr std::string_view kLanguages[] = {"ENG", "RUS", "FRA", "DEU", "ESP"};
  std::mt19937 random(12);
  const auto pick = [&](std::size_t size) { return static_cast<std::size_t>(random() % size); };
  std::vector<SongbookEntry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string title;
    for (std::size_t words = 2 + pick(3); words > 0; --words) {
      if (!title.empty()) title += ' ';
      title += kWords[pick(std::size(kWords))];
    }
    const std::size_t author = pick(count / 20 + 1);
    entries.push_back(
        {title + " " + std::to_string(i), "Band " + std::to_string(author), std::string(kLanguages[pick(5)])});
  }
  std::sort(entries.begin(), entries.end(), [](const SongbookEntry& a, const SongbookEntry& b) {
    return std::tie(a.Author, a.Title) < std::tie(b.Author, b.Title);
  });
  return entries;
}

}  // namespace

int main(int argc, char** argv) try {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  std::vector<SongbookEntry> entries;
  const char* out_path = nullptr;
  if (args.size() == 3 && args[0] == "--generate") {
    entries = GenerateEntries(std::stoul(std::string(args[1])));
    out_path = argv[3];
  } else if (args.size() == 2) {
    entries = ReadEntries(argv[1]);
    out_path = argv[2];
  } else {
    std::cerr << "usage: songbook-page ENTRIES.json PAGE.html | --generate N PAGE.html\n";
    return 2;
  }
  const std::string page = lyrscan::RenderSongbook(entries);
  std::ofstream out(out_path, std::ios::binary);
  out << page;
  out.close();
  if (!out) throw std::runtime_error(std::string("cannot write ") + out_path);
  return 0;
} catch (const std::exception& error) {
  std::cerr << "songbook-page: " << error.what() << '\n';
  return 1;
}
