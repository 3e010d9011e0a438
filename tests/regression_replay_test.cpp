// Replays the hostile shapes and holds each parse to the promises the fuzz
// targets check (the fuzz stage replays tests/regressions/).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/parse_promises.h"
#include "tools/song_generator.h"

namespace lyrscan {
namespace {

using songs::Bytes;

// BrokenPromise gives null when the parse kept every promise, otherwise the text of the broken
// one. The streamed message is evaluated only on failure, so broken is not null when it is
// printed.
void ExpectPromisesKept(const std::string& name, const Bytes& bytes) {
  const char* broken = fuzz::BrokenPromise(bytes.data(), bytes.size());
  EXPECT_EQ(broken, nullptr) << name << ": " << broken;
}

TEST(Regressions, HostileShapesKeepThePromises) {
  // The declared meta lengths sit around the sign bit of a 32-bit integer: 2^31 - 1 is the largest
  // signed value, while 0x80000000 and 0xFFFFFFFF would turn negative as int32.
  const std::vector<std::pair<std::string, Bytes>> shapes = {
      {"note-ons stepping back from track to track", songs::BackwardTicksSong(5000)},
      {"many syllables", songs::ManySyllablesSong(20000)},
      {"many lines on one tick", songs::ManyLinesOneTickSong(20000)},
      {"many lyric events on one tick", songs::ManyLyricEventsOneTickSong(20000)},
      {"a body declared 4 GiB in 30 bytes", songs::HugeDeclaredBodySong()},
      {"a body declared 4 GiB in 64 KiB", songs::HugeDeclaredBodySong(65536)},
      {"a meta event declared 2^31 - 1 bytes", songs::HugeMetaEventSong(1 << 16)},
      {"a meta event declared 2^31 bytes", songs::HugeMetaEventSong(1 << 16, 0x80000000u)},
      {"a meta event declared 4 GiB - 1 bytes", songs::HugeMetaEventSong(1 << 16, 0xFFFFFFFFu)},
      {"65535 tracks in a short file", songs::ManyTracksSong()},
  };
  // The check is an EXPECT, so one failing shape does not keep the later ones from running.
  for (const auto& [name, bytes] : shapes) ExpectPromisesKept(name, bytes);
}

}  // namespace
}  // namespace lyrscan
