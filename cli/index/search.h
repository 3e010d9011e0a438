// `lyrscan search`: the songs that best match what a user typed, a
// remembered line as much as a query.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lyrscan::index {

struct Hit {
  std::vector<std::string> paths;  // every file of the song, the one shown first; the file system's bytes
  std::string title;
  std::string author;
  std::string language;  // the tag as written
  std::string lang;      // ISO 639-1, from the tag or the words; may be empty
  int low_key = -1;      // the melody's common range as MIDI notes, -1 when unknown
  int high_key = -1;
  double score = 0;  // higher is better
  // The lyrics around the matched words, on one line; each matched word
  // stands between kMarkStart and kMarkEnd.
  std::string snippet;
};

inline constexpr char kMarkStart = '\x02';
inline constexpr char kMarkEnd = '\x03';

// How the typed text is read. kAuto: as words, unless it holds query syntax
// that means more than its words (a field such as author:, NEAR(...),
// prefix*, a quoted phrase); syntax that does not parse is taken as words.
enum class QueryMode { kAuto, kWords, kSyntax };

struct SearchOptions {
  std::size_t limit = 20;
  QueryMode mode = QueryMode::kAuto;
  std::string language;              // a code or name ("en", "ENGL"), empty for any
  std::string author;                // words the author must hold, empty for any
  std::optional<std::string> range;  // "A2-E4": the song's common range within it
};

struct SearchResult {
  std::vector<Hit> hits;  // best first, each song once
  // The words searched for when some typed were not in the index and
  // others were taken instead; empty otherwise.
  std::string corrected;
};

// A query that cannot be run as typed (malformed, too long, too costly, an
// unknown language or range): one line for the user, in our words.
class QueryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws QueryError, or DatabaseError for a failing database.
SearchResult Search(sqlite3* connection, std::string_view typed, const SearchOptions& options);

// The snippet with its marks made bold (a terminal) or dropped.
std::string RenderSnippet(std::string_view snippet, bool bold);

// "A2-E4" (also "a#2-Eb4", "C-1-G9", "45-64") as MIDI notes; nullopt when
// it is not a range of notes from low to high.
std::optional<std::pair<int, int>> ParseRange(std::string_view range);

// A MIDI note as a name: 45 -> "A2", 61 -> "C#4".
std::string NoteName(int key);

// Edits (insertions, deletions, substitutions, swaps of neighbours) between
// two words, counted by letter; stops counting past `most`.
int EditDistance(std::string_view a, std::string_view b, int most);

}  // namespace lyrscan::index
