// Finding the songs under the folders a user names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace lyrscan::index {

struct FoundFile {
  std::string path;  // real: links resolved, so a song reached two ways is found once
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
};

struct WalkResult {
  std::vector<FoundFile> files;
  // Real paths of the folders listed whole: a song known under one of them
  // and not found again is gone.
  std::unordered_set<std::string> listed_folders;
  // Folders that could not be listed (real paths where they resolve): what
  // the index holds under them stays.
  std::vector<std::string> unlisted_folders;
  int unreadable = 0;  // folders not listed and song names that lead nowhere (broken links)
};

// True for names ending in .kar, .mid or .midi in any letter case.
bool HasSongExtension(std::string_view name);

// The root as the file system resolves it (links and ".." followed, so
// "link/.." is the folder holding the link's target), or, when it does not
// resolve, its absolute, lexically normal form.
std::string RealRoot(const std::string& root);

struct WalkNotes {
  std::function<void(const std::string&)> problem;  // each folder passed over
  std::function<void(const std::string&)> detail;   // each dangling or looping link (--verbose)
  std::function<void(std::size_t found)> progress;
};

// Walks each root (a folder, or a file taken whatever its name) for regular
// files with a song extension. Links are followed, each folder is entered once
// (so a link loop ends), and what cannot be read is counted and passed over.
// `roots` are RealRoot's.
WalkResult Walk(const std::vector<std::string>& roots, const WalkNotes& notes);

}  // namespace lyrscan::index
