/*
 * Hands out shares of one byte count under a mutex, blocking takers until enough is given back.
 */
#include "cli/index/memory_budget.h"

#include <algorithm>

namespace lyrscan::index {

std::uint64_t MemoryBudget::Acquire(std::uint64_t bytes) {
  // Without this cap, a request above the total would wait for ever.
  const std::uint64_t taken = std::min(bytes, total_);
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return left_ >= taken; });
  left_ -= taken;
  return taken;
}

void MemoryBudget::Release(std::uint64_t taken) {
  {
    std::lock_guard lock(mutex_);
    left_ += taken;
  }
  freed_.notify_all();
}

}  // namespace lyrscan::index
