// The progress line an index run draws on a terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>

namespace lyrscan::index {

class Progress {
 public:
  // Draws only when `enabled` (stderr is a terminal).
  explicit Progress(bool enabled, std::FILE* out = stderr) : enabled_(enabled), out_(out) {}
  ~Progress() { Clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Finding(std::size_t found);
  // `done` of `total` files dealt with, `read` of them read in this run.
  void Reading(std::size_t done, std::size_t total, std::size_t read);
  void Clear();

 private:
  bool Due();

  bool enabled_;
  std::FILE* out_;
  bool drawn_ = false;
  bool reading_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace lyrscan::index
