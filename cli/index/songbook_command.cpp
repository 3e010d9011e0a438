#include "cli/index/songbook_command.h"

#include <algorithm>
#include <tuple>

#include "cli/index/database.h"
#include "cli/index/search.h"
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
  // A song once, however many files hold it.
  Statement songs(connection,
                  "SELECT title, author, language, melody_channel, common_low_key, common_high_key,"
                  " (SELECT min(path) FROM songs WHERE songs.text_id = texts.id) AS path"
                  " FROM texts WHERE path IS NOT NULL");
  while (songs.Step()) {
    SongbookEntry entry{songs.Text(0), songs.Text(1), songs.Text(2), {}};
    if (!songs.IsNull(3) && songs.Int(3) >= 0) {
      entry.Range = NoteName(static_cast<int>(songs.Int(4))) + "-" + NoteName(static_cast<int>(songs.Int(5)));
    }
    rows.push_back({folder.Fold(entry.Author), folder.Fold(entry.Title), songs.Blob(6), std::move(entry)});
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
