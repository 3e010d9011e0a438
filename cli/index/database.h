// The song index: one SQLite file holding a row per file found and a
// full-text index over the karaoke songs' title, author and lyrics.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/index/sqlite.h"

namespace lyrscan::index {

// Which reading of songs wrote a row: 1 read the text events alone (rows of
// older indexes hold 0 for it), 2 the lyric events too, with names from the
// song's fields. A row of an older reading with no words or no clean title is
// read again by the next index run.
constexpr int kSongReading = 2;

// What a row says about its file.
enum class SongState : int {
  kKaraoke = 0,     // lyrics, title and author stored and searchable
  kNoLyrics = 1,    // a MIDI file without karaoke lyrics
  kUnreadable = 2,  // not a MIDI file the parser reads
};

// A user-facing failure of a command: one line, no SQLite jargon needed.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An index SQLite finds damaged: the message says what is wrong and how to
// rebuild it.
class DamagedIndex : public CommandError {
 public:
  DamagedIndex(const std::filesystem::path& path, const std::string& what);
  const std::string& reason() const { return reason_; }  // SQLite's words

 private:
  std::string reason_;
};

// True for the result codes of a damaged file.
bool IsDamage(int code);

// Throws `error` as the user should read it: DamagedIndex for damage, else a
// CommandError that starts with `doing` ("cannot search the index").
[[noreturn]] void ThrowFailure(const std::filesystem::path& path, const std::string& doing, const DatabaseError& error);

// $XDG_DATA_HOME/lyrscan/index.sqlite, or ~/.local/share/lyrscan/index.sqlite.
std::filesystem::path DefaultDatabasePath();

// The file the name leads to, links followed (also a link to a file not made
// yet), so that every name of one index shares its lock and its side files.
// The folder must exist.
std::filesystem::path ResolveIndexPath(const std::filesystem::path& path);

// Refuses, without changing anything, a file that is not a lyrscan index or
// cannot become one: not SQLite, another program's database, an empty file.
// A missing file passes (a new index is made there), and so does a file
// marked as an index, to be checked by OpenForIndexing under the run's lock.
// `path` is resolved.
void CheckIndexFile(const std::filesystem::path& path);

// Opens (creating it and its schema when absent) the index for writing, in
// WAL mode. `path` is resolved and has passed CheckIndexFile. Throws
// CommandError, DamagedIndex when SQLite finds the file damaged.
Connection OpenForIndexing(const std::filesystem::path& path);

// Opens an existing index for reading; a missing file is a CommandError that
// says how to make one. Never creates anything, and works where the user may
// not write the file or its folder (a read-only mount).
Connection OpenForReading(const std::filesystem::path& path);

// The folders (or files) indexed before, as resolved then, on a connection
// of OpenForIndexing; RememberRoots adds to them.
std::vector<std::string> IndexedRoots(sqlite3* connection);
void RememberRoots(sqlite3* connection, const std::vector<std::string>& roots);

// Runs SQLite's quick check of the whole file; throws DamagedIndex.
void CheckWhole(sqlite3* connection, const std::filesystem::path& path);

// Registers the "yo_fold" tokenizer on the connection: it wraps another
// tokenizer (unicode61 here) and folds "ё" to "е" in every token, so that
// words written either way match, at indexing and at query time alike.
void RegisterFoldTokenizer(sqlite3* connection);

// Text as the index sees it: the tokenizer's tokens (case, diacritics and
// "ё" folded) joined by spaces. Sorting by it sorts as searching matches.
class TextFolder {
 public:
  explicit TextFolder(sqlite3* connection);  // the connection has RegisterFoldTokenizer
  ~TextFolder();
  TextFolder(const TextFolder&) = delete;
  TextFolder& operator=(const TextFolder&) = delete;

  std::string Fold(std::string_view text);

  struct Token {
    std::string_view text;   // folded
    std::size_t start, end;  // its bytes in the text given
    bool joined;             // the whole of a word written in parts ("dont" of "don't"), after its last part
  };
  void ForEachToken(std::string_view text, const std::function<void(const Token&)>& visit);

 private:
  sqlite3* connection_;
  fts5_tokenizer methods_{};
  Fts5Tokenizer* tokenizer_ = nullptr;
};

}  // namespace lyrscan::index
