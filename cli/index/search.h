// `lyrscan search`: the index's best matches for what a user typed.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lyrscan::index {

struct Hit {
  std::string path;
  std::string title;
  std::string author;
  std::string language;
  double score = 0;  // higher is better
  // The lyrics around the matched words, on one line; each matched word
  // stands between kMarkStart and kMarkEnd.
  std::string snippet;
};

inline constexpr char kMarkStart = '\x02';
inline constexpr char kMarkEnd = '\x03';

// A query SQLite rejects: the user's to fix.
class QueryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// At most `limit` hits, best first. Throws QueryError for a malformed query,
// DatabaseError for a failing database.
std::vector<Hit> Search(sqlite3* connection, std::string_view typed, std::size_t limit);

// The snippet with its marks made bold (a terminal) or dropped.
std::string RenderSnippet(std::string_view snippet, bool bold);

}  // namespace lyrscan::index
