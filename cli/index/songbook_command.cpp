#include "cli/index/songbook_command.h"

#include <algorithm>
#include <tuple>

#include "cli/index/database.h"
#include "cli/index/sqlite.h"

namespace lyrscan::index {

std::vector<SongbookEntry> SongbookEntries(sqlite3* connection) {
  struct Row {
    std::string author_key;
    std::string title_key;
    std::string path;
    SongbookEntry entry;
  };
  TextFolder folder(connection);
  std::vector<Row> rows;
  Statement songs(connection, "SELECT title, author, language, path FROM songs WHERE state = ?1");
  songs.Bind(1, static_cast<std::int64_t>(SongState::kKaraoke));
  while (songs.Step()) {
    SongbookEntry entry{songs.Text(0), songs.Text(1), songs.Text(2)};
    rows.push_back({folder.Fold(entry.Author), folder.Fold(entry.Title), songs.Text(3), std::move(entry)});
  }
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return std::forward_as_tuple(a.author_key.empty(), a.author_key, a.title_key, a.entry.Author, a.entry.Title,
                                 a.path) < std::forward_as_tuple(b.author_key.empty(), b.author_key, b.title_key,
                                                                 b.entry.Author, b.entry.Title, b.path);
  });
  std::vector<SongbookEntry> entries;
  entries.reserve(rows.size());
  for (Row& row : rows) entries.push_back(std::move(row.entry));
  return entries;
}

}  // namespace lyrscan::index
