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

constexpr int kSchemaVersion = 1;

constexpr const char* kSchema = R"sql(
CREATE TABLE songs(
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  state INTEGER NOT NULL,
  title TEXT,
  author TEXT,
  language TEXT,
  code_page INTEGER,
  melody_channel INTEGER,
  min_key INTEGER,
  max_key INTEGER,
  common_low_key INTEGER,
  common_high_key INTEGER,
  lyrics TEXT);
-- The words live once, in songs; the full-text index refers to its rows.
CREATE VIRTUAL TABLE songs_text USING fts5(
  title, author, lyrics, content='songs', content_rowid='id',
  tokenize='yo_fold unicode61 remove_diacritics 2');
-- A word in the title or the author counts more than one in the lyrics.
INSERT INTO songs_text(songs_text, rank) VALUES('rank', 'bm25(10.0, 5.0, 1.0)');
CREATE TRIGGER songs_added AFTER INSERT ON songs BEGIN
  INSERT INTO songs_text(rowid, title, author, lyrics) VALUES(new.id, new.title, new.author, new.lyrics);
END;
CREATE TRIGGER songs_removed AFTER DELETE ON songs BEGIN
  INSERT INTO songs_text(songs_text, rowid, title, author, lyrics)
    VALUES('delete', old.id, old.title, old.author, old.lyrics);
END;
CREATE TRIGGER songs_changed AFTER UPDATE ON songs BEGIN
  INSERT INTO songs_text(songs_text, rowid, title, author, lyrics)
    VALUES('delete', old.id, old.title, old.author, old.lyrics);
  INSERT INTO songs_text(rowid, title, author, lyrics) VALUES(new.id, new.title, new.author, new.lyrics);
END;
PRAGMA user_version = 1;
)sql";

// The folders `lyrscan index` was given, so that a run naming none reads
// them again. Indexes made before it get it when next indexed.
constexpr const char* kRootsTable = "CREATE TABLE IF NOT EXISTS roots(path TEXT PRIMARY KEY) WITHOUT ROWID";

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
  std::string folded;
};

// "ё" (D1 91) becomes "е" (D0 B5): the same length, so offsets stay true.
int FoldToken(void* raw, int flags, const char* token, int size, int start, int end) {
  auto* context = static_cast<FoldContext*>(raw);
  const std::string_view text(token, static_cast<std::size_t>(size));
  if (text.find("\xD1\x91") == std::string_view::npos)
    return context->token(context->context, flags, token, size, start, end);
  context->folded.assign(text);
  for (std::size_t at = 0; (at = context->folded.find("\xD1\x91", at)) != std::string::npos; at += 2) {
    context->folded[at] = '\xD0';
    context->folded[at + 1] = '\xB5';
  }
  return context->token(context->context, flags, context->folded.data(), size, start, end);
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
  FoldContext fold{context, token, {}};
  try {
    return tokenizer->inner.xTokenize(tokenizer->instance, &fold, flags, text, size, FoldToken);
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

void CheckSchema(int version, const std::filesystem::path& path) {
  if (version == kSchemaVersion) return;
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
    if (const int found = SchemaVersion(raw, path); found != 0 || HasTables(raw)) CheckSchema(found, path);
    Statement(raw, "PRAGMA journal_mode=WAL").Step();
    // In WAL mode NORMAL loses no committed transaction when the process
    // dies; only a power cut may take the last ones back.
    Execute(raw, "PRAGMA synchronous=NORMAL");
    Transaction transaction(raw);
    const int version = SchemaVersion(raw, path);
    if (version == 0 && !HasTables(raw)) {
      Execute(raw, kSchema);
    } else {
      CheckSchema(version, path);
    }
    Execute(raw, kRootsTable);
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

std::vector<std::string> IndexedRoots(sqlite3* connection) {
  std::vector<std::string> roots;
  Statement rows(connection, "SELECT path FROM roots ORDER BY path");
  while (rows.Step()) roots.push_back(rows.Text(0));
  return roots;
}

void RememberRoots(sqlite3* connection, const std::vector<std::string>& roots) {
  Statement insert(connection, "INSERT OR IGNORE INTO roots(path) VALUES(?)");
  for (const std::string& root : roots) {
    insert.Reset();
    insert.Bind(1, root);
    insert.Step();
  }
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
  Check(connection_,
        methods_.xTokenize(tokenizer_, &key, FTS5_TOKENIZE_DOCUMENT, text.data(), static_cast<int>(text.size()),
                           [](void* out, int, const char* token, int size, int, int) {
                             auto& joined = *static_cast<std::string*>(out);
                             if (!joined.empty()) joined += ' ';
                             joined.append(token, static_cast<std::size_t>(size));
                             return SQLITE_OK;
                           }));
  return key;
}

}  // namespace lyrscan::index
