#include "cli/index/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace lyrscan::index {

namespace {

std::int64_t ModificationNs(const struct stat& status) {
  return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
}

class Walker {
 public:
  Walker(const std::function<void(const std::string&)>& on_problem, const std::function<void(std::size_t)>& on_progress)
      : on_problem_(on_problem), on_progress_(on_progress) {}

  void Root(const std::string& root) {
    struct stat status {};
    if (stat(root.c_str(), &status) != 0) {
      Unlisted(root, errno);
      return;
    }
    if (S_ISDIR(status.st_mode)) {
      Folder(root, status);
    } else if (S_ISREG(status.st_mode)) {
      Add(root, status);
    }
  }

  WalkResult Take() { return std::move(result_); }

 private:
  void Unlisted(const std::string& folder, int error) {
    result_.unlisted_folders.push_back(folder);
    ++result_.unreadable;
    on_problem_("cannot read " + folder + ": " + std::strerror(error));
  }

  void Add(const std::string& path, const struct stat& status) {
    result_.files.push_back({path, static_cast<std::int64_t>(status.st_size), ModificationNs(status)});
    if (result_.files.size() % 256 == 0) on_progress_(result_.files.size());
  }

  void Folder(const std::string& folder, const struct stat& status) {
    if (!visited_.emplace(status.st_dev, status.st_ino).second) return;  // seen through another link
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) {
      Unlisted(folder, errno);
      return;
    }
    std::vector<std::string> subfolders;
    const std::string prefix = folder == "/" ? folder : folder + "/";
    errno = 0;
    while (const dirent* entry = readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (entry->d_type == DT_DIR) {
        subfolders.push_back(prefix + entry->d_name);
        continue;
      }
      const bool song = HasSongExtension(name);
      if (entry->d_type == DT_REG && !song) continue;
      if (entry->d_type != DT_REG && entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) continue;
      struct stat target {};
      // Follows links; a link or name that leads nowhere cannot be read.
      if (fstatat(dirfd(listing), entry->d_name, &target, 0) != 0) {
        if (song) ++result_.unreadable;
        continue;
      }
      if (S_ISDIR(target.st_mode)) {
        subfolders.push_back(prefix + entry->d_name);
      } else if (S_ISREG(target.st_mode) && song) {
        Add(prefix + entry->d_name, target);
      }
      errno = 0;
    }
    const int listing_error = errno;
    closedir(listing);
    if (listing_error != 0) Unlisted(folder, listing_error);
    for (const std::string& subfolder : subfolders) {
      struct stat sub {};
      if (stat(subfolder.c_str(), &sub) != 0) {
        if (errno != ENOENT) Unlisted(subfolder, errno);  // gone since it was listed: nothing to keep
        continue;
      }
      if (S_ISDIR(sub.st_mode)) Folder(subfolder, sub);
    }
  }

  const std::function<void(const std::string&)>& on_problem_;
  const std::function<void(std::size_t)>& on_progress_;
  std::set<std::pair<dev_t, ino_t>> visited_;
  WalkResult result_;
};

}  // namespace

bool HasSongExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension == "kar" || extension == "mid" || extension == "midi";
}

WalkResult Walk(const std::vector<std::string>& roots, const std::function<void(const std::string&)>& on_problem,
                const std::function<void(std::size_t)>& on_progress) {
  Walker walker(on_problem, on_progress);
  for (const std::string& root : roots) walker.Root(root);
  return walker.Take();
}

}  // namespace lyrscan::index
