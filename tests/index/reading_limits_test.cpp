// What reading costs at most: the size limit of a file's bytes and the
// memory budget the index's reading threads share.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "cli/index/memory_budget.h"
#include "parser/file_bytes.h"

namespace lyrscan {
namespace {

TEST(ReadToEnd, ReadsUpToTheLimitAndRefusesABytePastIt) {
  const std::vector<std::uint8_t> data(1000, 0x42);
  const struct {
    std::uint64_t limit;
    HRESULT result;
    std::size_t size;
  } cases[] = {{1000, S_OK, 1000}, {999, kFileTooLarge, 0}, {0, kFileTooLarge, 0}};
  for (const auto& c : cases) {
    HANDLE file = CreateMemoryFile(data.data(), data.size());
    HRESULT result = S_OK;
    const FileBytes bytes = ReadToEnd(&file, result, c.limit);
    CloseHandle(file);
    EXPECT_EQ(result, c.result) << c.limit;
    EXPECT_EQ(bytes.View().size(), c.size) << c.limit;
  }
}

// Threads taking shares of random sizes never hold more than the budget
// together, a share larger than the budget is served alone, and none waits
// forever (the test's time limit).
TEST(MemoryBudget, ThreadsTogetherHoldNoMoreThanTheBudget) {
  constexpr std::uint64_t kBudget = 1000;
  index::MemoryBudget budget(kBudget);
  std::atomic<std::uint64_t> held{0};
  std::atomic<std::uint64_t> most{0};
  std::atomic<int> oversized_beside_others{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::uint32_t seed = t + 1;
      for (int i = 0; i < 2000; ++i) {
        seed = seed * 1103515245 + 12345;
        const std::uint64_t want = i % 97 == 0 ? 5 * kBudget : (seed >> 16) % 400 + 1;
        const std::uint64_t taken = budget.Acquire(want);
        const std::uint64_t now = held += taken;
        if (want > kBudget && now != kBudget) ++oversized_beside_others;
        std::uint64_t seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        held -= taken;
        budget.Release(taken);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(most.load(), kBudget);
  EXPECT_GT(most.load(), 400u) << "threads did share the budget";
  EXPECT_EQ(oversized_beside_others.load(), 0);
  EXPECT_EQ(budget.Acquire(kBudget), kBudget) << "every share came back";
}

}  // namespace
}  // namespace lyrscan
