// `lyrscan index`: brings the index up to date with the songs under some
// folders, reading only what is new or changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "parser/file_bytes.h"

namespace lyrscan::index {

struct IndexOptions {
  std::filesystem::path database;
  bool database_named = false;     // given by --db, so a hint names it too
  std::vector<std::string> roots;  // folders or files, as given; none: those indexed before
  std::size_t batch = 500;         // files per transaction (also committed at least every two seconds)
  unsigned threads = 0;            // parsing threads; 0: one per core
  bool progress = false;           // draw the progress line on stderr
  bool verbose = false;            // name each unreadable file and each committed batch
  std::uint64_t max_file_size = kDefaultMaxFileSize;  // larger files are too large, unread
  // What the reading threads may hold together (MemoryBudget).
  std::uint64_t memory_budget = std::uint64_t{256} << 20;
};

struct IndexSummary {
  std::size_t indexed = 0;
  std::size_t unchanged = 0;
  std::size_t no_lyrics = 0;
  std::size_t unreadable = 0;
  std::size_t removed = 0;
  bool folders_unread = false;  // a folder could not be read; what the index held under it stays
};

std::string FormatSummary(const IndexSummary& summary);

// Throws CommandError for what stops the run (the database cannot be made or
// written); `note` hears one line for each problem passed over.
IndexSummary RunIndex(const IndexOptions& options, const std::function<void(const std::string&)>& note);

}  // namespace lyrscan::index
