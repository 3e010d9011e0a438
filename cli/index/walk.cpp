/*
 * Collects song files with their size and time by descending from each root, depth first. One
 * Walker serves a whole Walk, so the set of folders already entered and the growing result are
 * shared by all roots. A folder is read to its end and closed before its subfolders are entered,
 * and is recorded as listed only if the reading met no error. Paths travel in pairs: the one
 * reached is for messages, the real one for results.
 */
#include "cli/index/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <utility>

namespace lyrscan::index {

namespace {

std::int64_t ModificationNs(const struct stat& status) {
  return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

std::optional<std::string> RealPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  if (real == nullptr) return std::nullopt;
  return std::string(real.get());
}

bool IsWithin(std::string_view path, std::string_view folder) {
  // The root already ends in the slash that the test below looks for after the prefix. That slash
  // keeps "/a/bc" from counting as within "/a/b".
  if (folder == "/") return true;
  return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

std::string Child(const std::string& folder, const char* name) {
  return (folder == "/" ? folder : folder + "/") + name;
}

class Walker {
 public:
  explicit Walker(const WalkNotes& notes) : notes_(notes) {}

  void Root(const std::string& root) {
    struct stat status {};
    if (stat(root.c_str(), &status) != 0) {
      Unlisted(root, root, errno);
      return;
    }
    if (S_ISDIR(status.st_mode)) {
      Folder(root, root, status);
    } else if (S_ISREG(status.st_mode)) {
      Add(root, status);
    }
  }

  // Moves the result out, so call it once, after the last root.
  WalkResult Take() { return std::move(result_); }

 private:
  void Unlisted(const std::string& shown, const std::string& real, int error) {
    result_.unlisted_folders.push_back(real);
    ++result_.unreadable;
    // Called without a test, so the caller must set `problem`; `detail` and `progress` may be left
    // empty.
    notes_.problem("cannot read " + shown + ": " + std::strerror(error));
  }

  void Add(const std::string& real, const struct stat& status) {
    result_.files.push_back({real, static_cast<std::int64_t>(status.st_size), ModificationNs(status)});
    if (result_.files.size() % 256 == 0 && notes_.progress) notes_.progress(result_.files.size());
  }

  void Detail(const std::string& text) {
    if (notes_.detail) notes_.detail(text);
  }

  // `shown` is the path as reached (for messages), `real` the folder's real path.
  void Folder(const std::string& shown, const std::string& real, const struct stat& status) {
    // Device and inode are needed together, since inode numbers repeat across file systems.
    if (!visited_.emplace(status.st_dev, status.st_ino).second) return;  // seen through another link
    DIR* listing = opendir(real.c_str());
    if (listing == nullptr) {
      Unlisted(shown, real, errno);
      return;
    }
    // Folders to enter: as reached, and real.
    struct Subfolder {
      std::string shown;
      std::string real;
    };
    // Kept until the listing is closed, so a deep tree does not hold one open descriptor per
    // level.
    std::vector<Subfolder> subfolders;
    int listing_error = 0;
    for (;;) {
      errno = 0;  // readdir tells its end from a failure only by errno
      const dirent* entry = readdir(listing);
      if (entry == nullptr) {
        listing_error = errno;
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string here = Child(shown, entry->d_name);
      if (entry->d_type == DT_DIR) {
        subfolders.push_back({here, Child(real, entry->d_name)});
        continue;
      }
      const bool song = HasSongExtension(name);
      if (entry->d_type == DT_REG && !song) continue;
      // Some file systems give no type; those entries are settled by the stat calls below.
      if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
      bool linked = entry->d_type == DT_LNK;
      struct stat target {};
      if (entry->d_type == DT_UNKNOWN) {
        // Looks at the entry itself, not its target, to learn whether it is a link.
        if (fstatat(dirfd(listing), entry->d_name, &target, AT_SYMLINK_NOFOLLOW) != 0) continue;
        linked = S_ISLNK(target.st_mode);
      }
      // Follows links; a link or name that leads nowhere cannot be read.
      if (fstatat(dirfd(listing), entry->d_name, &target, 0) != 0) {
        const int error = errno;
        if (song) ++result_.unreadable;
        if (linked) Detail((error == ELOOP ? "link loop: " : "link to nothing: ") + here);
        continue;
      }
      const bool folder = S_ISDIR(target.st_mode);
      // The extension tested is that of the name in this folder: a link a.kar to notes.txt is
      // taken, a link notes.txt to a.kar is not.
      if (!folder && !(S_ISREG(target.st_mode) && song)) continue;
      // A plain entry of a real folder already has a real path; only a link needs resolving.
      std::string resolved = Child(real, entry->d_name);
      if (linked) {
        std::optional<std::string> path = RealPath(resolved);
        if (!path) continue;  // changed since the stat
        resolved = std::move(*path);
      }
      if (folder) {
        // A link to this folder or one above it, such as a link in /m/a leading to /m, would only
        // lead back here.
        if (linked && IsWithin(real, resolved)) {
          Detail("link loop: " + here + " leads back to " + resolved);
          continue;
        }
        subfolders.push_back({here, resolved});
      } else {
        Add(resolved, target);
      }
    }
    closedir(listing);
    if (listing_error != 0) {
      // A listing that broke off midway must not count as whole. Songs already found stay in the
      // result, and the subfolders seen so far are still entered.
      Unlisted(shown, real, listing_error);
    } else {
      result_.listed_folders.insert(real);
    }
    for (const Subfolder& subfolder : subfolders) {
      struct stat sub {};
      if (stat(subfolder.real.c_str(), &sub) != 0) {
        // Gone since it was listed: nothing to keep.
        if (errno != ENOENT) Unlisted(subfolder.shown, subfolder.real, errno);
        continue;
      }
      if (S_ISDIR(sub.st_mode)) Folder(subfolder.shown, subfolder.real, sub);
    }
  }

  const WalkNotes& notes_;
  std::set<std::pair<dev_t, ino_t>> visited_;
  WalkResult result_;
};

}  // namespace

bool HasSongExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension(name.substr(dot + 1));
  // Folds ASCII letters by hand, so the locale has no say.
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension == "kar" || extension == "mid" || extension == "midi";
}

std::string RealRoot(const std::string& root) {
  if (std::optional<std::string> real = RealPath(root)) return *real;
  // lexically_normal keeps a trailing slash, which the loop below trims, though never from "/"
  // itself.
  std::string path = std::filesystem::absolute(root).lexically_normal().string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

WalkResult Walk(const std::vector<std::string>& roots, const WalkNotes& notes) {
  Walker walker(notes);
  for (const std::string& root : roots) walker.Root(root);
  return walker.Take();
}

}  // namespace lyrscan::index
