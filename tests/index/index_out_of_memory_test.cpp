// lyrscan index where reading a file runs out of memory: the file is named as
// such, not as one that cannot be opened, the run goes on, and the next run
// tries it again. Large blocks fail here as they would on a machine short of
// memory; the replaced global allocation functions need a program of their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "cli/index/indexer.h"
#include "tests/index/lyric_song.h"
#include "tests/support/files.h"
#include "tools/song_generator.h"

namespace {

// Blocks of this size or more fail while set.
std::size_t failing_from = 0;

void* Allocate(std::size_t size) {
  if (failing_from != 0 && size >= failing_from) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace {

namespace fs = std::filesystem;

TEST(IndexOutOfMemory, NamesTheFileThatRanOutAndTriesItAgainNextRun) {
  const lyrscan::testing::TempFolder folder("lyrscan-index-memory");
  const fs::path& scratch = folder.Path();
  fs::create_directories(scratch / "songs");
  const fs::path small = scratch / "songs/small.kar";
  lyrscan::songs::WriteBytes(small.string(), lyrscan::test::MakeLyricSong({"Small", "Ann", "a small song"}));
  // A song and 6 MiB after it that the parse never looks at: its block is large.
  lyrscan::songs::Bytes large_bytes = lyrscan::test::MakeLyricSong({"Large", "Bob", "a large song"});
  large_bytes.resize(large_bytes.size() + (6 << 20), 0);
  const fs::path large = scratch / "songs/large.kar";
  lyrscan::songs::WriteBytes(large.string(), large_bytes);

  lyrscan::index::IndexOptions options;
  options.database = scratch / "index.sqlite";
  options.roots = {(scratch / "songs").string()};
  options.threads = 1;
  std::vector<std::string> notes;
  const auto note = [&](const std::string& line) { notes.push_back(line); };

  failing_from = 4 << 20;
  const lyrscan::index::IndexSummary short_of_memory = lyrscan::index::RunIndex(options, note);
  failing_from = 0;
  EXPECT_EQ(lyrscan::index::FormatSummary(short_of_memory),
            "indexed 1, unchanged 0, no lyrics 0, unreadable 1, removed 0");
  EXPECT_EQ(notes, std::vector<std::string>{"not enough memory to read " + large.string()});

  notes.clear();
  const lyrscan::index::IndexSummary next = lyrscan::index::RunIndex(options, note);
  EXPECT_EQ(lyrscan::index::FormatSummary(next), "indexed 1, unchanged 1, no lyrics 0, unreadable 0, removed 0");
  EXPECT_TRUE(notes.empty());
}

}  // namespace
