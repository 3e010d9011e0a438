/*
 * Redraws a single terminal line in place while an index run goes on. Finding and Reading ask Due
 * before drawing and then set drawn_, which lets Clear, also run by the destructor, erase the line
 * only when one is there. Reading's first call starts the clock for the rate.
 */
#include "cli/index/progress.h"

#include <string>

namespace lyrscan::index {

namespace {

std::string Duration(double seconds) {
  // Rounds to the nearest second: 3725.4 becomes 3725 and prints as "1:02:05".
  const auto whole = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

bool Progress::Due() {
  const auto now = std::chrono::steady_clock::now();
  // At most ten redraws a second, though the first one, or the first after Clear, is not held
  // back.
  if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return false;
  last_ = now;
  return true;
}

void Progress::Finding(std::size_t found) {
  if (!enabled_ || !Due()) return;
  std::fprintf(out_, "\r\033[Klooking for songs: %zu found", found);
  std::fflush(out_);
  drawn_ = true;
}

void Progress::Reading(std::size_t done, std::size_t total, std::size_t read) {
  if (!enabled_) return;
  if (!reading_) {  // the rate counts from the first file read, not from the folder walk
    reading_ = true;
    start_ = std::chrono::steady_clock::now();
  }
  if (!Due()) return;
  constexpr int kWidth = 24;
  // Needs done <= total, or the bar's dots and the remaining count go wrong. 50 of 200 fills 6 of
  // 24 places.
  const double share = total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
  const int filled = static_cast<int>(share * kWidth);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = elapsed > 0 ? static_cast<double>(read) / elapsed : 0.0;
  const std::string bar = std::string(static_cast<std::size_t>(filled), '#') + std::string(kWidth - filled, '.');
  const std::string eta = rate > 0 ? Duration(static_cast<double>(total - done) / rate) : "-:--";
  std::fprintf(out_, "\r\033[K[%s] %zu of %zu files, %.0f files/s, ETA %s", bar.c_str(), done, total, rate,
               eta.c_str());
  std::fflush(out_);
  drawn_ = true;
}

void Progress::Clear() {
  if (!drawn_) return;
  std::fprintf(out_, "\r\033[K");
  std::fflush(out_);
  drawn_ = false;
}

}  // namespace lyrscan::index
