// Finding the songs under the folders a user names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lyrscan::index {

struct FoundFile {
  std::string path;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
};

struct WalkResult {
  std::vector<FoundFile> files;
  // Folders that could not be listed: what the index holds under them stays.
  std::vector<std::string> unlisted_folders;
  int unreadable = 0;  // folders not listed and song names that lead nowhere (broken links)
};

// True for names ending in .kar, .mid or .midi in any letter case.
bool HasSongExtension(std::string_view name);

// Walks each root (a folder, or a file taken whatever its name) for regular
// files with a song extension. Links are followed, each folder is entered once
// (so a link loop ends), and what cannot be read is counted and passed over.
// `on_problem` hears a one-line description of each folder passed over.
// `roots` are absolute, normal paths.
WalkResult Walk(const std::vector<std::string>& roots, const std::function<void(const std::string&)>& on_problem,
                const std::function<void(std::size_t found)>& on_progress);

}  // namespace lyrscan::index
