#include "cli/index/database.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace lyrscan::index {

namespace {

constexpr int kSchemaVersion = 2;

constexpr const char* kSchema = R"sql(
-- A row per file found. Paths are the file system's bytes, kept as BLOBs.
CREATE TABLE songs(
  id INTEGER PRIMARY KEY,
  path BLOB NOT NULL UNIQUE,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  state INTEGER NOT NULL,
  text_id INTEGER);
CREATE INDEX songs_by_text ON songs(text_id) WHERE text_id IS NOT NULL;
-- A row per distinct karaoke song: copies of a file, and files with the
-- same title, author and lyrics, share one.
CREATE TABLE texts(
  id INTEGER PRIMARY KEY,
  same INTEGER NOT NULL UNIQUE,  -- the hash of title, author and lyrics
  title TEXT,
  author TEXT,
  language TEXT,  -- the tag as written
  lang TEXT,      -- ISO 639-1, from the tag or else the words
  code_page INTEGER,
  melody_channel INTEGER,
  min_key INTEGER,
  max_key INTEGER,
  common_low_key INTEGER,
  common_high_key INTEGER,
  lyrics TEXT,
  stems TEXT);    -- the other forms its words stand for, in its language
CREATE INDEX texts_by_lang ON texts(lang);
-- The words of the lyrics, titles and authors, by length: the
-- vocabulary a mistyped word is matched against.
CREATE TABLE words(n INTEGER NOT NULL, word TEXT NOT NULL, PRIMARY KEY(n, word)) WITHOUT ROWID;
CREATE VIRTUAL TABLE texts_index USING fts5(
  title, author, lyrics, stems, content='texts', content_rowid='id',
  tokenize='yo_fold unicode61 remove_diacritics 2');
-- A word in the title or the author counts more than one in the lyrics.
INSERT INTO texts_index(texts_index, rank) VALUES('rank', 'bm25(10.0, 5.0, 1.0, 0.5)');
CREATE TRIGGER texts_added AFTER INSERT ON texts BEGIN
  INSERT INTO texts_index(rowid, title, author, lyrics, stems)
    VALUES(new.id, new.title, new.author, new.lyrics, new.stems);
END;
CREATE TRIGGER texts_removed AFTER DELETE ON texts BEGIN
  INSERT INTO texts_index(texts_index, rowid, title, author, lyrics, stems)
    VALUES('delete', old.id, old.title, old.author, old.lyrics, old.stems);
END;
PRAGMA user_version = 2;
)sql";

constexpr const char* kDropOlder = R"sql(
DROP TRIGGER IF EXISTS songs_added;
DROP TRIGGER IF EXISTS songs_removed;
DROP TRIGGER IF EXISTS songs_changed;
DROP TABLE IF EXISTS songs_text;
DROP TABLE IF EXISTS songs;
)sql";

// Writers wait this long for another connection's transaction to end.
constexpr int kBusyTimeoutMs = 30000;

// ---- the folding tokenizer ------------------------------------------------

fts5_api* Fts5Api(sqlite3* connection) {
  fts5_api* api = nullptr;
  Statement statement(connection, "SELECT fts5(?1)");
  Check(connection, sqlite3_bind_pointer(statement.get(), 1, &api, "fts5_api_ptr", nullptr));
  statement.Step();
  if (api == nullptr) throw DatabaseError(SQLITE_ERROR, "this SQLite has no FTS5");
  return api;
}

// One instance: the wrapped tokenizer and its instance.
struct FoldTokenizer {
  fts5_tokenizer inner{};
  Fts5Tokenizer* instance = nullptr;
};

// What the wrapped tokenizer's callback needs to pass folded tokens on.
struct FoldContext {
  void* context;
  int (*token)(void*, int, const char*, int, int, int);
  const char* text;
  int size;
  bool join;           // words written with an apostrophe or an inner hyphen also count as one
  std::string folded;  // the token passed on, "ё" made "е"
  std::string joined;  // the parts of such a word so far, run together
  int parts = 0;
  int joined_start = 0;
  int last_end = -1;
};

// The marks that join two parts of one word: ' ’ ʼ ` and the hyphens - ‐ ‑.
bool IsJoiner(std::string_view between) {
  return between == "'" || between == "\xE2\x80\x99" || between == "\xCA\xBC" || between == "`" || between == "-" ||
         between == "\xE2\x80\x90" || between == "\xE2\x80\x91";
}

// A word made of parts ("don't", "rock-n-roll") is also passed on whole
// ("dont", "rocknroll"), at the place of its last part, so typing it either
// way finds it.
constexpr std::size_t kLongestJoined = 64;

int PassJoined(FoldContext& context) {
  int result = SQLITE_OK;
  if (context.parts >= 2) {
    result = context.token(context.context, FTS5_TOKEN_COLOCATED, context.joined.data(),
                           static_cast<int>(context.joined.size()), context.joined_start, context.last_end);
  }
  context.parts = 0;
  context.joined.clear();
  return result;
}

// "ё" (D1 91) becomes "е" (D0 B5): the same length, so offsets stay true.
int FoldToken(void* raw, int flags, const char* token, int size, int start, int end) {
  auto* context = static_cast<FoldContext*>(raw);
  std::string_view text(token, static_cast<std::size_t>(size));
  if (text.find("\xD1\x91") != std::string_view::npos) {
    context->folded.assign(text);
    for (std::size_t at = 0; (at = context->folded.find("\xD1\x91", at)) != std::string::npos; at += 2) {
      context->folded[at] = '\xD0';
      context->folded[at + 1] = '\xB5';
    }
    text = context->folded;
  }
  if (context->join && (flags & FTS5_TOKEN_COLOCATED) == 0) {
    const bool joins = context->parts > 0 && context->last_end >= 0 && start > context->last_end &&
                       start <= context->size &&
                       IsJoiner(std::string_view(context->text + context->last_end,
                                                 static_cast<std::size_t>(start - context->last_end))) &&
                       context->joined.size() + text.size() <= kLongestJoined;
    if (!joins) {
      if (const int result = PassJoined(*context); result != SQLITE_OK) return result;
      context->joined_start = start;
    }
    context->joined.append(text);
    ++context->parts;
    context->last_end = end;
  }
  return context->token(context->context, flags, text.data(), size, start, end);
}

int CreateFold(void* api_pointer, const char** arguments, int count, Fts5Tokenizer** out) {
  auto* api = static_cast<fts5_api*>(api_pointer);
  const char* inner_name = count > 0 ? arguments[0] : "unicode61";
  auto tokenizer = std::make_unique<FoldTokenizer>();
  void* inner_data = nullptr;
  int result = api->xFindTokenizer(api, inner_name, &inner_data, &tokenizer->inner);
  if (result != SQLITE_OK) return result;
  result = tokenizer->inner.xCreate(inner_data, count > 0 ? arguments + 1 : nullptr, count > 0 ? count - 1 : 0,
                                    &tokenizer->instance);
  if (result != SQLITE_OK) return result;
  *out = reinterpret_cast<Fts5Tokenizer*>(tokenizer.release());
  return SQLITE_OK;
}

void DeleteFold(Fts5Tokenizer* raw) {
  std::unique_ptr<FoldTokenizer> tokenizer(reinterpret_cast<FoldTokenizer*>(raw));
  if (tokenizer->instance != nullptr) tokenizer->inner.xDelete(tokenizer->instance);
}

int TokenizeFold(Fts5Tokenizer* raw, void* context, int flags, const char* text, int size,
                 int (*token)(void*, int, const char*, int, int, int)) {
  auto* tokenizer = reinterpret_cast<FoldTokenizer*>(raw);
  FoldContext fold{context, token, text, size, (flags & FTS5_TOKENIZE_AUX) == 0, {}, {}};
  try {
    const int result = tokenizer->inner.xTokenize(tokenizer->instance, &fold, flags, text, size, FoldToken);
    return result != SQLITE_OK ? result : PassJoined(fold);
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
}

// ---- opening -------------------------------------------------------------

std::string Quoted(const std::filesystem::path& path) { return path.string(); }

void Configure(sqlite3* connection) {
  Check(connection, sqlite3_busy_timeout(connection, kBusyTimeoutMs));
  RegisterFoldTokenizer(connection);
}

// The schema's version, or a CommandError naming what is wrong with the file.
int SchemaVersion(sqlite3* connection, const std::filesystem::path& path) {
  try {
    Statement version(connection, "PRAGMA user_version");
    version.Step();
    return static_cast<int>(version.Int(0));
  } catch (const DatabaseError& error) {
    throw CommandError(Quoted(path) + " is not a lyrscan index: " + error.what());
  }
}

// The index of lyrscan before texts were kept once; its rows are remade
// from the files by the next `lyrscan index`.
constexpr int kOlderVersion = 1;

void CheckSchema(int version, const std::filesystem::path& path, bool remaking = false) {
  if (version == kSchemaVersion || (remaking && version == kOlderVersion)) return;
  if (version == kOlderVersion) {
    throw CommandError(Quoted(path) + " was made by an older lyrscan; bring it up to date with: lyrscan index" +
                       (path == DefaultDatabasePath() ? std::string() : " --db " + Quoted(path)) + " FOLDER...");
  }
  if (version > kSchemaVersion) {
    throw CommandError(Quoted(path) + " was made by a newer lyrscan (index version " + std::to_string(version) + ")");
  }
  throw CommandError(Quoted(path) + " is not a lyrscan index");
}

Connection OpenFile(const std::filesystem::path& path, int flags) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Connection connection(raw);
  if (opened != SQLITE_OK) {
    throw CommandError("cannot open the index " + Quoted(path) + ": " +
                       (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(opened)));
  }
  return connection;
}

bool HasTables(sqlite3* connection) {
  Statement tables(connection, "SELECT count(*) FROM sqlite_schema");
  tables.Step();
  return tables.Int(0) > 0;
}

}  // namespace

std::filesystem::path DefaultDatabasePath() {
  std::filesystem::path base;
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home != nullptr && data_home[0] == '/') {
    base = data_home;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
      const passwd* user = getpwuid(getuid());
      if (user == nullptr || user->pw_dir == nullptr) throw CommandError("no home folder for the index; give --db");
      home = user->pw_dir;
    }
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / "lyrscan" / "index.sqlite";
}

void RegisterFoldTokenizer(sqlite3* connection) {
  static fts5_tokenizer fold{CreateFold, DeleteFold, TokenizeFold};
  fts5_api* api = Fts5Api(connection);
  Check(connection, api->xCreateTokenizer(api, "yo_fold", api, &fold, nullptr));
}

Connection OpenForIndexing(const std::filesystem::path& path) {
  Connection connection = OpenFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3* raw = connection.get();
  try {
    Configure(raw);
    // Someone else's file, database or not, is left as it was.
    if (const int found = SchemaVersion(raw, path); found != 0 || HasTables(raw)) CheckSchema(found, path, true);
    Statement(raw, "PRAGMA journal_mode=WAL").Step();
    // In WAL mode NORMAL loses no committed transaction when the process
    // dies; only a power cut may take the last ones back.
    Execute(raw, "PRAGMA synchronous=NORMAL");
    Transaction transaction(raw);
    const int version = SchemaVersion(raw, path);
    if (version == 0 && !HasTables(raw)) {
      Execute(raw, kSchema);
    } else if (version == kOlderVersion) {
      Execute(raw, kDropOlder);
      Execute(raw, kSchema);
    } else {
      CheckSchema(version, path);
    }
    transaction.Commit();
  } catch (const DatabaseError& error) {
    throw CommandError("cannot use the index " + Quoted(path) + ": " + error.what());
  }
  return connection;
}

Connection OpenForReading(const std::filesystem::path& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 && errno == ENOENT) {
    throw CommandError("no index at " + Quoted(path) + "; make one with: lyrscan index" +
                       (path == DefaultDatabasePath() ? std::string() : " --db " + Quoted(path)) + " FOLDER...");
  }
  // Read-write when allowed (never created), so that closing the last
  // connection folds the write-ahead log back in and removes it.
  Connection connection;
  try {
    connection = OpenFile(path, SQLITE_OPEN_READWRITE);
  } catch (const CommandError&) {
    connection = OpenFile(path, SQLITE_OPEN_READONLY);
  }
  sqlite3* raw = connection.get();
  try {
    Configure(raw);
  } catch (const DatabaseError& error) {
    throw CommandError("cannot use the index " + Quoted(path) + ": " + error.what());
  }
  CheckSchema(SchemaVersion(raw, path), path);
  return connection;
}

TextFolder::TextFolder(sqlite3* connection) : connection_(connection) {
  fts5_api* api = Fts5Api(connection);
  void* data = nullptr;
  Check(connection, api->xFindTokenizer(api, "yo_fold", &data, &methods_));
  const char* arguments[] = {"unicode61", "remove_diacritics", "2"};
  Check(connection, methods_.xCreate(data, arguments, 3, &tokenizer_));
}

TextFolder::~TextFolder() { methods_.xDelete(tokenizer_); }

std::string TextFolder::Fold(std::string_view text) {
  std::string key;
  ForEachToken(text, [&](const Token& token) {
    if (token.joined) return;
    if (!key.empty()) key += ' ';
    key.append(token.text);
  });
  return key;
}

void TextFolder::ForEachToken(std::string_view text, const std::function<void(const Token&)>& visit) {
  struct Visit {
    const std::function<void(const Token&)>& visit;
  } context{visit};
  Check(connection_,
        methods_.xTokenize(tokenizer_, &context, FTS5_TOKENIZE_DOCUMENT, text.data(), static_cast<int>(text.size()),
                           [](void* raw, int flags, const char* token, int size, int start, int end) {
                             try {
                               static_cast<Visit*>(raw)->visit(
                                   Token{std::string_view(token, static_cast<std::size_t>(size)),
                                         static_cast<std::size_t>(start), static_cast<std::size_t>(end),
                                         (flags & FTS5_TOKEN_COLOCATED) != 0});
                             } catch (const std::bad_alloc&) {
                               return SQLITE_NOMEM;
                             } catch (...) {
                               return SQLITE_ERROR;
                             }
                             return SQLITE_OK;
                           }));
}

}  // namespace lyrscan::index
