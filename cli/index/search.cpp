#include "cli/index/search.h"

#include "cli/index/query.h"
#include "cli/index/sqlite.h"

namespace lyrscan::index {

namespace {

// Lines of the lyrics run together in a one-line snippet.
std::string OneLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  bool gap = false;
  bool newline = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n') {
      gap = true;
      newline |= c == '\n';
      continue;
    }
    if (gap && !line.empty()) line += newline ? " / " : " ";
    gap = newline = false;
    line += c;
  }
  return line;
}

}  // namespace

std::vector<Hit> Search(sqlite3* connection, std::string_view typed, std::size_t limit) {
  Statement statement(connection,
                      "SELECT songs.path, songs.title, songs.author, songs.language, -songs_text.rank,"
                      " snippet(songs_text, 2, char(2), char(3), '…', 12)"
                      " FROM songs_text JOIN songs ON songs.id = songs_text.rowid"
                      " WHERE songs_text MATCH ?1 ORDER BY songs_text.rank LIMIT ?2");
  statement.Bind(1, ToMatchExpression(typed)).Bind(2, static_cast<std::int64_t>(limit));
  std::vector<Hit> hits;
  try {
    while (statement.Step()) {
      hits.push_back({statement.Text(0), statement.Text(1), statement.Text(2), statement.Text(3), statement.Real(4),
                      OneLine(statement.Text(5))});
    }
  } catch (const DatabaseError& error) {
    // A query FTS5 cannot parse, or a column it does not have, fails as a
    // plain SQLITE_ERROR; a damaged or unreadable file fails otherwise.
    if ((error.code() & 0xFF) == SQLITE_ERROR) throw QueryError(error.what());
    throw;
  }
  return hits;
}

std::string RenderSnippet(std::string_view snippet, bool bold) {
  std::string out;
  out.reserve(snippet.size() + 16);
  for (const char c : snippet) {
    if (c == kMarkStart) {
      if (bold) out += "\033[1m";
    } else if (c == kMarkEnd) {
      if (bold) out += "\033[0m";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace lyrscan::index
