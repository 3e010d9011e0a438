// The song index: one SQLite file holding a row per file found and a
// full-text index over the karaoke songs' title, author and lyrics.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/index/sqlite.h"

namespace lyrscan::index {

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

// $XDG_DATA_HOME/lyrscan/index.sqlite, or ~/.local/share/lyrscan/index.sqlite.
std::filesystem::path DefaultDatabasePath();

// Opens (creating it and its schema when absent) the index for writing, in
// WAL mode. The folder must exist. Throws CommandError.
Connection OpenForIndexing(const std::filesystem::path& path);

// Opens an existing index for reading; a missing file is a CommandError that
// says how to make one. Never creates anything.
Connection OpenForReading(const std::filesystem::path& path);

// The folders (or files) indexed before, as resolved then, on a connection
// of OpenForIndexing; RememberRoots adds to them.
std::vector<std::string> IndexedRoots(sqlite3* connection);
void RememberRoots(sqlite3* connection, const std::vector<std::string>& roots);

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

 private:
  sqlite3* connection_;
  fts5_tokenizer methods_{};
  Fts5Tokenizer* tokenizer_ = nullptr;
};

}  // namespace lyrscan::index
