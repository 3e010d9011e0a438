// Writes what the song book's browser tests load:
//   songbook-fixtures page ENTRIES.json PAGE.html   a page of the entries, in their order
//   songbook-fixtures generated-page N PAGE.html    a page of N generated songs, by author, then title
//   songbook-fixtures songs ENTRIES.json FOLDER     one karaoke file per entry and one plain MIDI file
// ENTRIES.json holds [[author, title, language], ...] in UTF-8.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/songbook.h"
#include "text/codepage.h"
#include "tools/song_generator.h"

namespace {

using lyrscan::SongbookEntry;

std::vector<SongbookEntry> ReadEntries(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<SongbookEntry> entries;
  for (const auto& row : nlohmann::json::parse(in)) {
    entries.push_back({row.at(1).get<std::string>(), row.at(0).get<std::string>(), row.at(2).get<std::string>(), {}});
  }
  return entries;
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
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
        {title + " " + std::to_string(i), "Band " + std::to_string(author), std::string(kLanguages[pick(5)]), {}});
  }
  std::sort(entries.begin(), entries.end(), [](const SongbookEntry& a, const SongbookEntry& b) {
    return std::tie(a.Author, a.Title) < std::tie(b.Author, b.Title);
  });
  return entries;
}

// Songs tagged Russian are written in code page 1251, the others in 1252, as
// karaoke files of either kind usually are.
void WriteSongs(const std::vector<SongbookEntry>& entries, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const SongbookEntry& entry = entries[i];
    const unsigned code_page = entry.Language == "RUS" ? 1251 : 1252;
    lyrscan::songs::SongShape shape;
    shape.seed = static_cast<std::uint32_t>(i + 1);
    shape.title = lyrscan::EncodeCodePage(entry.Title, code_page);
    shape.author = lyrscan::EncodeCodePage(entry.Author, code_page);
    shape.language = entry.Language;
    const lyrscan::songs::Bytes song = lyrscan::songs::GenerateSong(shape);
    WriteFile(folder / ("song-" + std::to_string(i) + ".kar"),
              std::string_view(reinterpret_cast<const char*>(song.data()), song.size()));
  }
  lyrscan::songs::SongShape plain;
  plain.karaoke = false;
  const lyrscan::songs::Bytes song = lyrscan::songs::GenerateSong(plain);
  WriteFile(folder / "plain.mid", std::string_view(reinterpret_cast<const char*>(song.data()), song.size()));
}

}  // namespace

int main(int argc, char** argv) try {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "page") {
    WriteFile(args[2], lyrscan::RenderSongbook(ReadEntries(args[1])));
  } else if (args.size() == 3 && args[0] == "generated-page") {
    WriteFile(args[2], lyrscan::RenderSongbook(GenerateEntries(std::stoul(args[1]))));
  } else if (args.size() == 3 && args[0] == "songs") {
    WriteSongs(ReadEntries(args[1]), args[2]);
  } else {
    std::cerr << "usage: songbook-fixtures page ENTRIES.json PAGE.html | generated-page N PAGE.html"
                 " | songs ENTRIES.json FOLDER\n";
    return 2;
  }
  return 0;
} catch (const std::exception& error) {
  std::cerr << "songbook-fixtures: " << error.what() << '\n';
  return 1;
}
