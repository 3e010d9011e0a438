#include "cli/index/songbook_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>

#include "cli/index/database.h"
#include "cli/index/search.h"
#include "cli/index/sqlite.h"

namespace lyrscan::index {

namespace {

[[noreturn]] void CannotWrite(const std::filesystem::path& path, const std::string& why) {
  throw CommandError("cannot write " + path.string() + ": " + why);
}

[[noreturn]] void CannotWrite(const std::filesystem::path& path, int error) { CannotWrite(path, std::strerror(error)); }

// All of `text`, or false with errno set.
bool WriteAll(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = write(descriptor, text.data(), text.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return true;
}

// Into what is there already (or made where a dangling link points).
void WriteInPlace(const std::filesystem::path& shown, const std::string& target, int flags, std::string_view text) {
  const int descriptor = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | flags, 0666);
  if (descriptor < 0) CannotWrite(shown, errno);
  if (!WriteAll(descriptor, text)) {
    const int error = errno;
    close(descriptor);
    CannotWrite(shown, error);
  }
  if (close(descriptor) != 0 && errno != EINTR) CannotWrite(shown, errno);
}

// Whether a link on the way leads into /proc/PID/fd or /dev/fd.
bool NamesADescriptor(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    const std::string text = at.string();
    if (text.starts_with("/proc/") || text.starts_with("/dev/fd/")) return true;
    std::error_code error;
    if (!std::filesystem::is_symlink(at, error)) return false;
    const std::filesystem::path next = std::filesystem::read_symlink(at, error);
    if (error) return false;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return false;
}

mode_t CreationMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// A new file beside `target`, renamed over it once whole. False (nothing
// left behind) when the folder or the owner does not allow it, so the caller
// can write in place instead.
bool WriteBeside(const std::filesystem::path& shown, const std::string& target, const struct stat* existing,
                 std::string_view text) {
  std::string partial = target + ".partial-XXXXXX";
  const int descriptor = mkostemp(partial.data(), O_CLOEXEC);
  if (descriptor < 0) {
    if (existing != nullptr && (errno == EACCES || errno == EPERM || errno == EROFS)) return false;
    CannotWrite(shown, errno);
  }
  const auto fail = [&](int error) {
    close(descriptor);
    unlink(partial.c_str());
    CannotWrite(shown, error);
  };
  if (existing != nullptr && (existing->st_uid != geteuid() || existing->st_gid != getegid()) &&
      fchown(descriptor, existing->st_uid, existing->st_gid) != 0) {
    close(descriptor);
    unlink(partial.c_str());
    return false;  // a rename would give the file away to us
  }
  // After the owner: a change of owner clears the set-id bits.
  if (fchmod(descriptor, existing != nullptr ? existing->st_mode & 07777 : CreationMode()) != 0) fail(errno);
  if (!WriteAll(descriptor, text)) fail(errno);
  // On disk before the name moves, so a crash leaves the old page or the new.
  if (fsync(descriptor) != 0 && errno != EINVAL && errno != EROFS) fail(errno);
  if (close(descriptor) != 0 && errno != EINTR) {
    const int error = errno;
    unlink(partial.c_str());
    CannotWrite(shown, error);
  }
  if (rename(partial.c_str(), target.c_str()) != 0) {
    const int error = errno;  // before unlink may set another
    unlink(partial.c_str());
    CannotWrite(shown, error);
  }
  return true;
}

}  // namespace

void WriteSongbookFile(const std::filesystem::path& path, std::string_view page) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) CannotWrite(path, errno);
    WriteBeside(path, path.string(), nullptr, page);
    return;
  }
  std::string target = path.string();
  if (S_ISLNK(status.st_mode)) {
    if (stat(path.c_str(), &status) != 0) {
      if (errno != ENOENT) CannotWrite(path, errno);
      WriteInPlace(path, target, O_CREAT | O_TRUNC, page);  // made where the link points
      return;
    }
    // /dev/stdout and the like name a descriptor already open, whatever it
    // leads to: written through, after what is there, as the shell's
    // redirection (> or >>) asked.
    if (NamesADescriptor(path)) {
      WriteInPlace(path, target, S_ISREG(status.st_mode) ? O_APPEND : 0, page);
      return;
    }
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    if (real == nullptr) CannotWrite(path, errno);
    target = real.get();
  }
  if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
    WriteInPlace(path, target, 0, page);
    return;
  }
  if (S_ISDIR(status.st_mode)) CannotWrite(path, EISDIR);
  if (!S_ISREG(status.st_mode)) CannotWrite(path, "not a file (a block device or socket)");
  // A rename would break the other names of the file, or take it from its owner.
  const bool replaceable = status.st_nlink == 1 && (geteuid() == 0 || status.st_uid == geteuid());
  if (!replaceable || !WriteBeside(path, target, &status, page)) WriteInPlace(path, target, O_TRUNC, page);
}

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
