#include "cli/index/indexer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "cli/index/database.h"
#include "cli/index/memory_budget.h"
#include "cli/index/progress.h"
#include "cli/index/song_forms.h"
#include "cli/index/song_reader.h"
#include "cli/index/walk.h"

namespace lyrscan::index {

namespace {

namespace fs = std::filesystem;

constexpr auto kLongestBatch = std::chrono::seconds(2);

// Held for the whole run, so a second run on the same index waits for this
// one instead of reading the same files and racing it row by row. The kernel
// drops the lock when the process ends, however it ends.
class IndexLock {
 public:
  IndexLock(const fs::path& database, const std::function<void(const std::string&)>& note) {
    const std::string path = database.string() + ".lock";
    descriptor_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor_ < 0) {
      throw CommandError("cannot write the index " + database.string() + ": " + std::strerror(errno));
    }
    if (flock(descriptor_, LOCK_EX | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK) return;  // a file system without locks: SQLite's own locking still holds
    note("another lyrscan index run is updating " + database.string() + "; waiting for it to end");
    while (flock(descriptor_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~IndexLock() { close(descriptor_); }
  IndexLock(const IndexLock&) = delete;
  IndexLock& operator=(const IndexLock&) = delete;

 private:
  int descriptor_ = -1;
};

// A song as read, with what the reading thread worked out for the index.
struct IndexedSong {
  SongRecord record;
  SongForms forms;
};

// Parsed songs on their way from the reading threads to the one writer.
class ReaderPool {
 public:
  ReaderPool(const std::vector<const FoundFile*>& files, unsigned threads, std::uint64_t max_size, std::uint64_t budget)
      : files_(files), max_size_(max_size), budget_(budget) {
    const std::size_t count = std::max<std::size_t>(1, std::min<std::size_t>(threads, files.size()));
    capacity_ = count * 16;
    active_ = count;
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~ReaderPool() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    room_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;

  // The next song read, in no particular order; nothing once all are done.
  std::optional<IndexedSong> Next() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !records_.empty() || active_ == 0; });
    if (records_.empty()) return std::nullopt;
    IndexedSong record = std::move(records_.front());
    records_.pop_front();
    lock.unlock();
    room_.notify_one();
    return record;
  }

 private:
  void Work() {
    std::optional<FormMaker> forms;
    for (std::size_t i; (i = next_.fetch_add(1)) < files_.size();) {
      const FoundFile& file = *files_[i];
      // A file too large is refused unread: it takes nothing.
      const bool reads = file.size >= 0 && static_cast<std::uint64_t>(file.size) <= max_size_;
      const std::uint64_t share = reads ? budget_.Acquire(MemoryBudget::CostOfFile(file.size)) : 0;
      IndexedSong record{ReadSong(file, max_size_), {}};
      budget_.Release(share);
      if (record.record.state == SongState::kKaraoke) {
        const SongRecord& song = record.record;
        try {
          if (!forms) forms.emplace();
          record.forms = forms->Make(song.title, song.author, song.language, song.lyrics);
        } catch (const std::exception&) {
          // Out of memory, or no tokenizer: the exact words still count.
          record.forms = SongForms{};
          record.forms.same = SameSongKey(song.title, song.author, song.lyrics);
        }
      }
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] { return closed_ || records_.size() < capacity_; });
      if (closed_) break;
      records_.push_back(std::move(record));
      lock.unlock();
      ready_.notify_one();
    }
    std::lock_guard lock(mutex_);
    --active_;
    ready_.notify_all();
  }

  const std::vector<const FoundFile*>& files_;
  const std::uint64_t max_size_;
  MemoryBudget budget_;
  std::atomic<std::size_t> next_{0};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<IndexedSong> records_;
  std::size_t capacity_ = 0;
  std::size_t active_ = 0;
  bool closed_ = false;
  std::vector<std::thread> threads_;  // last: they start once the rest is ready
};

bool IsUnder(std::string_view path, std::string_view folder) {
  if (folder == "/") return path.starts_with('/');
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

void BindText(Statement& statement, int index, const std::string& text) {
  if (text.empty()) {
    statement.BindNull(index);
  } else {
    statement.Bind(index, text);
  }
}

// The one writer: a row per file, a text row per distinct song, and the
// words not seen before. Its statements are prepared once for the run.
class Writer {
 public:
  explicit Writer(sqlite3* connection)
      : connection_(connection),
        upsert_(connection,
                "INSERT INTO songs(path, size, mtime_ns, state, text_id, reading) VALUES(?1, ?2, ?3, ?4, ?5, ?6)"
                " ON CONFLICT(path) DO UPDATE SET size = excluded.size, mtime_ns = excluded.mtime_ns,"
                " state = excluded.state, text_id = excluded.text_id, reading = excluded.reading"),
        erase_(connection, "DELETE FROM songs WHERE path = ?1"),
        add_text_(connection,
                  "INSERT INTO texts(same, title, author, language, lang, code_page, melody_channel, min_key,"
                  " max_key, common_low_key, common_high_key, lyrics, stems)"
                  " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)"),
        add_word_(connection, "INSERT OR IGNORE INTO words(n, word) VALUES(?1, ?2)") {
    Statement texts(connection, "SELECT same, id FROM texts");
    while (texts.Step()) texts_.emplace(texts.Int(0), texts.Int(1));
    Statement words(connection, "SELECT word FROM words");
    while (words.Step()) words_.insert(words.Text(0));
  }

  void Store(const IndexedSong& indexed, bool replacing) {
    const SongRecord& song = indexed.record;
    upsert_.BindBlob(1, song.path).Bind(2, song.size).Bind(3, song.mtime_ns);
    upsert_.Bind(4, static_cast<std::int64_t>(song.state));
    if (song.state == SongState::kKaraoke) upsert_.Bind(5, TextOf(indexed));
    upsert_.Bind(6, std::int64_t{kSongReading});
    upsert_.Run();
    texts_changed_ |= replacing;
  }

  void Erase(const std::string& path) {
    erase_.BindBlob(1, path);
    erase_.Run();
    texts_changed_ = true;
  }

  // Drops the texts no file holds any more.
  void DropOrphans() {
    if (!texts_changed_) return;
    Execute(connection_, "DELETE FROM texts WHERE NOT EXISTS (SELECT 1 FROM songs WHERE songs.text_id = texts.id)");
    texts_changed_ = false;
    texts_.clear();
    Statement texts(connection_, "SELECT same, id FROM texts");
    while (texts.Step()) texts_.emplace(texts.Int(0), texts.Int(1));
  }

 private:
  std::int64_t TextOf(const IndexedSong& indexed) {
    const SongRecord& song = indexed.record;
    const SongForms& forms = indexed.forms;
    if (const auto found = texts_.find(forms.same); found != texts_.end()) return found->second;
    add_text_.Bind(1, forms.same);
    BindText(add_text_, 2, song.title);
    BindText(add_text_, 3, song.author);
    BindText(add_text_, 4, song.language);
    BindText(add_text_, 5, forms.lang);
    add_text_.Bind(6, static_cast<std::int64_t>(song.code_page));
    add_text_.Bind(7, static_cast<std::int64_t>(song.melody_channel));
    if (song.melody_channel >= 0) {
      add_text_.Bind(8, static_cast<std::int64_t>(song.min_key)).Bind(9, static_cast<std::int64_t>(song.max_key));
      add_text_.Bind(10, static_cast<std::int64_t>(song.common_low_key));
      add_text_.Bind(11, static_cast<std::int64_t>(song.common_high_key));
    }
    BindText(add_text_, 12, song.lyrics);
    BindText(add_text_, 13, forms.stems);
    add_text_.Run();
    const std::int64_t id = sqlite3_last_insert_rowid(connection_);
    texts_.emplace(forms.same, id);
    for (const std::string& word : forms.words) {
      if (words_.contains(word)) continue;
      add_word_.Bind(1, static_cast<std::int64_t>(CountLetters(word))).Bind(2, word);
      add_word_.Run();
      words_.insert(word);
    }
    return id;
  }

  sqlite3* connection_;
  Statement upsert_;
  Statement erase_;
  Statement add_text_;
  Statement add_word_;
  std::unordered_map<std::int64_t, std::int64_t> texts_;  // same -> id
  std::unordered_set<std::string> words_;
  bool texts_changed_ = false;
};

}  // namespace

std::string FormatSummary(const IndexSummary& summary) {
  return "indexed " + std::to_string(summary.indexed) + ", unchanged " + std::to_string(summary.unchanged) +
         ", no lyrics " + std::to_string(summary.no_lyrics) + ", unreadable " + std::to_string(summary.unreadable) +
         ", removed " + std::to_string(summary.removed);
}

namespace {

CommandError NoFolders(const IndexOptions& options) {
  const std::string named = options.database.string();
  return CommandError("the index " + named + " holds no folders yet; name them: lyrscan index" +
                      (options.database_named ? " --db " + named : std::string()) + " FOLDER...");
}

IndexSummary Update(sqlite3* raw, const fs::path& database, const IndexOptions& options,
                    const std::function<void(const std::string&)>& note) {
  // Resolved by the file system: "link/.." is the folder above the link's
  // target, and a song reached through two roots is one song.
  std::vector<std::string> roots;
  for (const std::string& root : options.roots) roots.push_back(RealRoot(root));
  if (roots.empty()) {
    roots = IndexedRoots(raw);
    if (roots.empty()) throw NoFolders(options);
  }

  IndexSummary summary;
  Progress progress(options.progress);
  WalkNotes notes;
  notes.problem = note;
  if (options.verbose) notes.detail = note;
  notes.progress = [&](std::size_t found) { progress.Finding(found); };
  WalkResult walk = Walk(roots, notes);
  summary.unreadable = static_cast<std::size_t>(walk.unreadable);
  summary.folders_unread = !walk.unlisted_folders.empty();
  IndexSummary kept;  // what the index holds for sure: the last commit's counts

  try {
    struct Known {
      std::int64_t size;
      std::int64_t mtime_ns;
      bool current;  // nothing a newer reading would find
    };
    std::unordered_map<std::string, Known> known;
    Statement rows(raw, "SELECT s.path, s.size, s.mtime_ns, s.reading >= " + std::to_string(kSongReading) +
                            " OR s.state = 2 OR (s.state = 0 AND t.lyrics <> '' AND t.title <> ''"
                            " AND t.title = trim(t.title, char(32, 9, 10, 13)))"
                            " FROM songs s LEFT JOIN texts t ON t.id = s.text_id");
    while (rows.Step()) known.emplace(rows.Blob(0), Known{rows.Int(1), rows.Int(2), rows.Int(3) != 0});

    std::vector<const FoundFile*> to_read;
    std::unordered_set<std::string_view> seen;
    for (const FoundFile& file : walk.files) {
      if (!seen.insert(file.path).second) continue;  // reached twice: two roots, a root and a link
      const auto row = known.find(file.path);
      if (row != known.end() && row->second.current && row->second.size == file.size &&
          row->second.mtime_ns == file.mtime_ns) {
        ++summary.unchanged;
      } else {
        to_read.push_back(&file);
      }
    }
    // A song not found again is gone when it lay in a folder listed whole
    // (a root, a folder under one, or one a link led to), and under none
    // that could not be listed.
    const auto gone = [&](const std::string& path) {
      const auto under = [&](const std::string& folder) { return IsUnder(path, folder); };
      if (std::any_of(walk.unlisted_folders.begin(), walk.unlisted_folders.end(), under)) return false;
      if (std::any_of(roots.begin(), roots.end(), under)) return true;
      for (std::string_view folder = path; folder.size() > 1;) {
        const std::size_t slash = folder.rfind('/');
        if (slash == std::string_view::npos) break;
        folder = folder.substr(0, std::max<std::size_t>(slash, 1));
        if (walk.listed_folders.contains(std::string(folder))) return true;
      }
      return false;
    };
    // Rows an older lyrscan kept under a root's linked name: the song is now
    // kept by its real path, so the old row goes once that path is found.
    std::vector<std::string> linked_names;
    for (const std::string& root : options.roots) {
      std::string name = fs::absolute(root).lexically_normal().string();
      while (name.size() > 1 && name.back() == '/') name.pop_back();
      if (std::find(roots.begin(), roots.end(), name) == roots.end()) linked_names.push_back(name);
    }
    const auto found_by_real_path = [&](const std::string& path) {
      if (std::none_of(linked_names.begin(), linked_names.end(),
                       [&](const std::string& name) { return IsUnder(path, name); })) {
        return false;
      }
      std::error_code error;
      const fs::path real = fs::canonical(path, error);
      return !error && real != path && seen.contains(real.string());
    };
    std::vector<std::string> vanished;
    for (const auto& entry : known) {
      if (seen.contains(entry.first)) continue;
      if (gone(entry.first) || found_by_real_path(entry.first)) vanished.push_back(entry.first);
    }

    kept = summary;
    // The full-text index merges its segments as it grows: with room for
    // them in memory it reads far less back (some 20% of the writer's time).
    Execute(raw, "PRAGMA cache_size = -65536");
    Writer writer(raw);
    std::size_t in_batch = 0;
    std::size_t committed = 0;
    auto batch_start = std::chrono::steady_clock::now();
    std::optional<Transaction> transaction(std::in_place, raw);
    const auto commit = [&] {
      transaction->Commit();
      kept = summary;
      committed += in_batch;
      in_batch = 0;
      if (options.verbose) note("committed " + std::to_string(committed) + " files");
      batch_start = std::chrono::steady_clock::now();
    };
    for (const std::string& path : vanished) writer.Erase(path);
    summary.removed = vanished.size();
    // A name that led nowhere (a typo, an unmounted disk) is not kept for
    // the next run to stumble on.
    std::vector<std::string> found_roots;
    for (const std::string& root : roots) {
      if (std::find(walk.unlisted_folders.begin(), walk.unlisted_folders.end(), root) == walk.unlisted_folders.end()) {
        found_roots.push_back(root);
      }
    }
    RememberRoots(raw, found_roots);

    const std::size_t total = seen.size();
    ReaderPool pool(to_read, options.threads != 0 ? options.threads : std::max(1u, std::thread::hardware_concurrency()),
                    options.max_file_size, options.memory_budget);
    std::size_t read = 0;
    while (std::optional<IndexedSong> indexed = pool.Next()) {
      const SongRecord* song = &indexed->record;
      ++read;
      if (!song->opened) {
        writer.Erase(song->path);  // what was known of it no longer holds; it is tried again next run
        ++summary.unreadable;
        switch (song->problem) {
          case SongRecord::Problem::kTooLarge:
            note(song->path + " is too large (" + std::to_string(song->size) + " bytes; read up to " +
                 std::to_string(options.max_file_size) + " with --max-file-size)");
            break;
          case SongRecord::Problem::kNoMemory: note("not enough memory to read " + song->path); break;
          case SongRecord::Problem::kCannotOpen:
          case SongRecord::Problem::kNone:
            if (options.verbose) note("cannot open " + song->path);
            break;
        }
      } else {
        writer.Store(*indexed, known.contains(song->path));
        switch (song->state) {
          case SongState::kKaraoke: ++summary.indexed; break;
          case SongState::kNoLyrics: ++summary.no_lyrics; break;
          case SongState::kUnreadable:
            ++summary.unreadable;
            if (options.verbose) note("cannot read " + song->path);
            break;
        }
      }
      ++in_batch;
      progress.Reading(summary.unchanged + read, total, read);
      if (in_batch >= options.batch || std::chrono::steady_clock::now() - batch_start >= kLongestBatch) {
        commit();
        transaction.emplace(raw);
      }
    }
    writer.DropOrphans();
    commit();
    progress.Clear();
  } catch (const DatabaseError& error) {
    progress.Clear();
    if (IsDamage(error.code())) throw DamagedIndex(database, error.what());
    // A full disk, say: what was committed stays, and the next run goes on from there.
    throw CommandError("cannot write the index " + database.string() + ": " + error.what() + "; kept " +
                       FormatSummary(kept) + "; the next run goes on from there");
  }
  return summary;
}

std::vector<std::string> RootsOfDamagedIndex(const fs::path& database) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  const Connection connection(raw);
  if (opened != SQLITE_OK) return {};
  try {
    return IndexedRoots(raw);
  } catch (const DatabaseError&) {
    return {};
  }
}

// Moves a damaged index (and its write-ahead log) aside, so nothing in it is
// lost and a new one can be made in its place.
void SetAside(const fs::path& database, const DamagedIndex& damage,
              const std::function<void(const std::string&)>& note) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  const std::string aside = database.string() + ".damaged-" + stamp;
  if (rename(database.c_str(), aside.c_str()) != 0) {
    const int error = errno;
    throw CommandError(std::string(damage.what()) + "; it could not be set aside: " + std::strerror(error));
  }
  const std::string log = database.string() + "-wal";
  if (rename(log.c_str(), (aside + "-wal").c_str()) != 0 && errno != ENOENT) {
    const int error = errno;
    throw CommandError("cannot set aside " + log + ": " + std::strerror(error));
  }
  unlink((database.string() + "-shm").c_str());
  note(database.string() + " is damaged (" + damage.reason() + "); kept it as " + aside + " and making a new index");
}

}  // namespace

IndexSummary RunIndex(const IndexOptions& options, const std::function<void(const std::string&)>& note) {
  // Nothing to read again in an index that is not there: make none.
  std::error_code missing;
  if (options.roots.empty() && !fs::exists(options.database, missing)) throw NoFolders(options);
  if (const fs::path folder = fs::absolute(options.database).parent_path(); !folder.empty()) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
      throw CommandError("cannot make the folder " + folder.string() + " for the index: " + error.message());
    }
  }
  // Every name of one index leads to one file, one lock and one log.
  const fs::path database = ResolveIndexPath(options.database);
  CheckIndexFile(database);  // before the lock is made, so a refused file leaves none
  IndexLock lock(database, note);
  IndexOptions run = options;
  std::optional<DamagedIndex> damage;
  for (;;) {
    if (damage) SetAside(database, *damage, note);
    try {
      Connection connection = OpenForIndexing(database);
      CheckWhole(connection.get(), database);
      return Update(connection.get(), database, run, note);
    } catch (const DamagedIndex& found) {
      if (damage) throw;  // a new index damaged at once: the disk, not the file
      damage = found;
      // The new index reads the folders the damaged one held, if they can still be read.
      if (run.roots.empty()) run.roots = RootsOfDamagedIndex(database);
    }
  }
}

}  // namespace lyrscan::index
