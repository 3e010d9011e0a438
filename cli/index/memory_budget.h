// The memory the index's reading threads may hold at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace lyrscan::index {

// A thread takes its share before it reads a file and gives it back after,
// waiting while the share does not fit: together the threads hold no more
// than the budget, however many there are and however large the files. A
// share larger than the whole budget is taken alone, once nothing else is.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t bytes) : total_(bytes), left_(bytes) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Waits until `bytes` fit; returns what was taken, for Release.
  std::uint64_t Acquire(std::uint64_t bytes);
  void Release(std::uint64_t taken);

  // What reading a file of `size` bytes may cost: the file's block, the
  // parse's tables and events, the lyrics and their decoded text.
  static std::uint64_t CostOfFile(std::uint64_t size) { return 3 * size + (std::uint64_t{256} << 10); }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  const std::uint64_t total_;
  std::uint64_t left_;
};

}  // namespace lyrscan::index
