#include "cli/index/database.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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
  text_id INTEGER,
  reading INTEGER NOT NULL DEFAULT 0);  -- kSongReading of the lyrscan that wrote it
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

// "lyrS": in the file's header, so that an index is told from another
// program's SQLite file before anything is written to it.
constexpr std::uint32_t kApplicationId = 0x6C797253;

// The path as messages name it, as it is (no quotes).
std::string PathText(const std::filesystem::path& path) { return path.string(); }

[[noreturn]] void NotAnIndex(const std::filesystem::path& path, const std::string& why = {}) {
  throw CommandError(PathText(path) + " is not a lyrscan index" + (why.empty() ? "" : ": " + why));
}

void Configure(sqlite3* connection) {
  Check(connection, sqlite3_busy_timeout(connection, kBusyTimeoutMs));
  RegisterFoldTokenizer(connection);
}

std::int64_t PragmaInt(sqlite3* connection, const char* pragma) {
  Statement statement(connection, std::string("PRAGMA ") + pragma);
  statement.Step();
  return statement.Int(0);
}

// The index of lyrscan before texts were kept once; its rows are remade
// from the files by the next `lyrscan index`.
constexpr int kOlderVersion = 1;

void CheckVersion(std::int64_t version, const std::filesystem::path& path, bool remaking = false) {
  if (version == kSchemaVersion || (remaking && version == kOlderVersion)) return;
  if (version == kOlderVersion) {
    throw CommandError(PathText(path) + " was made by an older lyrscan; bring it up to date with: lyrscan index" +
                       (path == DefaultDatabasePath() ? std::string() : " --db " + PathText(path)) + " FOLDER...");
  }
  if (version > kSchemaVersion) {
    throw CommandError(PathText(path) + " was made by a newer lyrscan (index version " + std::to_string(version) + ")");
  }
  if (version != kSchemaVersion) NotAnIndex(path);
}

// What the file holds, as SQLite sees it.
struct Contents {
  std::uint32_t application_id = 0;
  std::int64_t version = 0;
  bool empty = true;  // no tables at all
  bool ours = false;  // our application id, or the tables of an index made before it was set
};

Contents ReadContents(sqlite3* connection) {
  Contents contents;
  contents.application_id = static_cast<std::uint32_t>(PragmaInt(connection, "application_id"));
  contents.version = PragmaInt(connection, "user_version");
  Statement tables(connection,
                   "SELECT count(*), count(*) FILTER (WHERE name IN ('songs', 'songs_text') AND type = 'table')"
                   " FROM sqlite_schema");
  tables.Step();
  contents.empty = tables.Int(0) == 0;
  contents.ours = contents.application_id == kApplicationId || (contents.application_id == 0 && tables.Int(1) == 2);
  return contents;
}

// Whether the index must be read as it is: this user cannot write it or its
// folder, as SQLite's read-write connection would need to.
bool MustReadAsItIs(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 ||
         faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0;
}

bool HasLog(const std::filesystem::path& path) {
  struct stat status {};
  return stat((path.string() + "-wal").c_str(), &status) == 0 && status.st_size > 0;
}

// A file: URI for SQLite, every byte but the plainest escaped.
std::string FileUri(const std::filesystem::path& path, const char* query) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (const char c : std::filesystem::absolute(path).string()) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
        std::strchr("/._-~", byte) != nullptr) {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 15];
    }
  }
  return uri + query;
}

Connection OpenFile(const std::filesystem::path& path, const std::string& name, int flags) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  Connection connection(raw);
  if (opened != SQLITE_OK) {
    throw CommandError("cannot open the index " + PathText(path) + ": " +
                       (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(opened)));
  }
  return connection;
}

// A connection that writes nothing at all. Without a write-ahead log to
// read, the file is all there is, and it is read as immutable: SQLite then
// needs no side files and no lock, which a read-only folder or mount, or a
// file of another user, would not allow.
Connection OpenReadOnly(const std::filesystem::path& path) {
  const char* query = HasLog(path) ? "?mode=ro" : "?mode=ro&immutable=1";
  return OpenFile(path, FileUri(path, query), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
}

// The first bytes of the file, read without SQLite: a file that is not a
// SQLite database, or carries another program's id, is refused on them.
// Returns the application id the header holds.
std::uint32_t CheckHeader(const std::filesystem::path& path) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) throw CommandError("cannot open the index " + PathText(path) + ": " + std::strerror(errno));
  struct stat status {};
  unsigned char header[100];
  ssize_t got = -1;
  if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) got = read(descriptor, header, sizeof header);
  const int error = errno;
  close(descriptor);
  if (!S_ISREG(status.st_mode)) NotAnIndex(path, "not a regular file");
  if (got < 0) throw CommandError("cannot read the index " + PathText(path) + ": " + std::strerror(error));
  if (status.st_size == 0) {
    throw CommandError(PathText(path) + " is an empty file, not a lyrscan index; remove it to make a new index there");
  }
  if (got < static_cast<ssize_t>(sizeof header) || std::memcmp(header, "SQLite format 3", 16) != 0) NotAnIndex(path);
  const std::uint32_t id =
      std::uint32_t{header[68]} << 24 | std::uint32_t{header[69]} << 16 | std::uint32_t{header[70]} << 8 | header[71];
  if (id != 0 && id != kApplicationId) NotAnIndex(path);
  return id;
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

DamagedIndex::DamagedIndex(const std::filesystem::path& path, const std::string& what)
    : CommandError(PathText(path) + " is damaged (" + what + "); rebuild it with: lyrscan index" +
                   (path == DefaultDatabasePath() ? std::string() : " --db " + PathText(path)) + " FOLDER..."),
      reason_(what) {}

bool IsDamage(int code) { return (code & 0xFF) == SQLITE_CORRUPT || (code & 0xFF) == SQLITE_NOTADB; }

void ThrowFailure(const std::filesystem::path& path, const std::string& doing, const DatabaseError& error) {
  if (IsDamage(error.code())) throw DamagedIndex(path, error.what());
  throw CommandError(doing + " " + PathText(path) + ": " + error.what());
}

std::filesystem::path ResolveIndexPath(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  fs::path name = fs::absolute(path);
  // A link to a file not made yet: the index is made where it points.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    if (!fs::is_symlink(name, error)) break;
    const fs::path target = fs::read_symlink(name, error);
    if (error) break;
    name = target.is_absolute() ? target : name.parent_path() / target;
  }
  std::error_code error;
  if (fs::exists(name, error)) {
    const fs::path real = fs::canonical(name, error);
    if (!error) return real;
  }
  const fs::path folder = fs::canonical(name.parent_path(), error);
  return error ? name.lexically_normal() : folder / name.filename();
}

void CheckIndexFile(const std::filesystem::path& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0 && errno == ENOENT) return;
  // Marked as an index: the rest is checked under the run's lock, where
  // another run cannot be writing it.
  if (CheckHeader(path) == kApplicationId) return;
  // An id of 0 is a new file, or an index made before the id was set: the
  // tables tell.
  Connection connection = OpenReadOnly(path);
  sqlite3* raw = connection.get();
  Contents contents;
  try {
    Configure(raw);
    contents = ReadContents(raw);
  } catch (const DatabaseError& error) {
    if (!IsDamage(error.code())) ThrowFailure(path, "cannot read the index", error);
    // Unreadable before anything says whose it is: not ours to replace.
    throw CommandError(PathText(path) + " is damaged or is not a lyrscan index (" + error.what() +
                       "); remove it to make a new index there");
  }
  if (contents.ours) {
    CheckVersion(contents.version, path, true);
  } else if (!contents.empty || contents.version != 0) {
    NotAnIndex(path);
  }
}

Connection OpenForIndexing(const std::filesystem::path& path) {
  Connection connection = OpenFile(path, path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3* raw = connection.get();
  try {
    Configure(raw);
    Transaction transaction(raw);
    // Again, under the transaction: another program may have written it since.
    const Contents contents = ReadContents(raw);
    if (contents.ours) {
      CheckVersion(contents.version, path, true);
      if (contents.version == kOlderVersion) {
        Execute(raw, kDropOlder);
        Execute(raw, kSchema);
      }
      // Indexes made before rows recorded their reading gain the column.
      Statement has_reading(raw, "SELECT count(*) FROM pragma_table_info('songs') WHERE name = 'reading'");
      has_reading.Step();
      if (has_reading.Int(0) == 0) Execute(raw, "ALTER TABLE songs ADD COLUMN reading INTEGER NOT NULL DEFAULT 0");
      if (contents.application_id == 0)
        Execute(raw, ("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
    } else if (contents.empty && contents.version == 0) {
      Execute(raw, kSchema);
      Execute(raw, ("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
    } else {
      NotAnIndex(path);
    }
    Execute(raw, kRootsTable);
    transaction.Commit();
    // Only now that the file is known to be ours.
    Statement(raw, "PRAGMA journal_mode=WAL").Step();
    // In WAL mode NORMAL loses no committed transaction when the process
    // dies; only a power cut may take the last ones back.
    Execute(raw, "PRAGMA synchronous=NORMAL");
  } catch (const DatabaseError& error) {
    ThrowFailure(path, "cannot use the index", error);
  }
  return connection;
}

Connection OpenForReading(const std::filesystem::path& given) {
  struct stat status {};
  if (stat(given.c_str(), &status) != 0 && errno == ENOENT) {
    throw CommandError("no index at " + PathText(given) + "; make one with: lyrscan index" +
                       (given == DefaultDatabasePath() ? std::string() : " --db " + PathText(given)) + " FOLDER...");
  }
  // The real file, whose side files (the log) are beside it, not the link.
  const std::filesystem::path path = ResolveIndexPath(given);
  CheckHeader(path);
  // Read-write when allowed (never created), so that closing the last
  // connection folds the write-ahead log back in and removes it.
  Connection connection =
      MustReadAsItIs(path) ? OpenReadOnly(path) : OpenFile(path, path.string(), SQLITE_OPEN_READWRITE);
  sqlite3* raw = connection.get();
  Contents contents;
  try {
    Configure(raw);
    contents = ReadContents(raw);
  } catch (const DatabaseError& error) {
    ThrowFailure(path, "cannot read the index", error);
  }
  if (!contents.ours) NotAnIndex(path);
  CheckVersion(contents.version, path);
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

void CheckWhole(sqlite3* connection, const std::filesystem::path& path) {
  try {
    Statement check(connection, "PRAGMA quick_check(1)");
    if (check.Step() && check.Text(0) != "ok") {
      // "*** in database main ***\nPage 8: ..." as one line, without the banner.
      std::string reason;
      const std::string found = check.Text(0);
      std::string_view text = found;
      while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        if (!line.empty() && !line.starts_with("***")) reason += (reason.empty() ? "" : "; ") + std::string(line);
        text.remove_prefix(std::min(end + 1, text.size()));
      }
      throw DamagedIndex(path, reason.empty() ? "the check failed" : reason);
    }
  } catch (const DatabaseError& error) {
    ThrowFailure(path, "cannot check the index", error);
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
