// Running out of memory anywhere in a parse ends it with Failure(E_OUTOFMEMORY)
// and never passes for a file without lyrics: every allocation of a parse is
// made to fail in turn. The replaced global allocation functions need a
// program of their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "tests/song_parse.h"
#include "tools/song_generator.h"

namespace {

// Allocations left before the next one fails; negative: none fails.
long allocations_left = -1;

void* Allocate(std::size_t size) {
  if (allocations_left == 0) throw std::bad_alloc();
  if (allocations_left > 0) --allocations_left;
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

namespace lyrscan {
namespace {

using songs::Bytes;
using testing::Parsed;

// Counts the allocations of one parse.
template <class Parse>
long AllocationsOf(const Parse& parse) {
  allocations_left = 1L << 40;
  parse();
  const long used = (1L << 40) - allocations_left;
  allocations_left = -1;
  return used;
}

TEST(OutOfMemory, EveryFailedAllocationFailsTheParseWithEOutOfMemory) {
  songs::SongShape shape;
  shape.tracks = 3;
  shape.notes = 60;
  shape.syllables = 20;
  shape.name_melody_track = false;  // the melody stage's matching allocates too
  const Bytes songs_to_parse[] = {songs::GenerateSong(shape), songs::ScrambledSong(3)};
  for (const Bytes& song : songs_to_parse) {
    const Parsed whole = testing::ParseBytes(song);
    ASSERT_TRUE(whole.info.IsKaraoke);
    const auto by_handle = [&] { return testing::ParseBytes(song); };
    const auto from_memory = [&] { return testing::ParseBuffer(song); };
    for (const bool handle : {true, false}) {
      const long allocations = handle ? AllocationsOf(by_handle) : AllocationsOf(from_memory);
      ASSERT_GT(allocations, 10);
      for (long fail_at = 0; fail_at < allocations; ++fail_at) {
        Parsed parsed;
        HRESULT code = S_OK;
        allocations_left = fail_at;
        try {
          parsed = handle ? by_handle() : from_memory();
        } catch (const Failure& failure) {
          code = failure.Code();
        }
        allocations_left = -1;
        // A parse may still succeed when the failed allocation was one it
        // could do without; then its results are whole.
        if (code == S_OK) {
          EXPECT_EQ(parsed, whole) << "allocation " << fail_at << (handle ? " through a handle" : " from memory");
        } else {
          EXPECT_EQ(code, E_OUTOFMEMORY) << "allocation " << fail_at;
        }
      }
    }
  }
}

}  // namespace
}  // namespace lyrscan
