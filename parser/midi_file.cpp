#include "parser/midi_file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/failure.h"

namespace lyrscan {

namespace {

std::uint32_t BigEndian32(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

std::uint16_t BigEndian16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]); }

// Copies the `size` bytes at `position`, those past the file's end as 0, and
// moves `position` past the bytes the file had.
void TakeHeader(std::span<const std::uint8_t> file, std::uint64_t& position, std::uint8_t* header, std::size_t size) {
  std::memset(header, 0, size);
  if (position >= file.size()) return;
  const std::size_t got = std::min<std::uint64_t>(size, file.size() - position);
  std::memcpy(header, file.data() + position, got);
  position += got;
}

}  // namespace

CMidiTrack::CMidiTrack(std::int32_t index, std::span<const std::uint8_t> file, std::uint64_t& position) : Index(index) {
  std::uint8_t header[8];
  TakeHeader(file, position, header, sizeof header);
  Length = BigEndian32(header + 4);
  if (position < file.size()) {
    const std::size_t stored = std::min<std::uint64_t>(Length, file.size() - position);
    Body = file.subspan(static_cast<std::size_t>(position), stored);
    position += stored;
  }
}

void CMidiTrack::Reset() {
  Cursor = 0;
  Tick = 0;
  RunningStatus = 0;
}

CMidiFile::CMidiFile(std::span<const std::uint8_t> file, HRESULT& result) {
  if (FAILED(result)) return;
  std::uint8_t header[14];
  std::uint64_t position = 0;
  TakeHeader(file, position, header, sizeof header);
  const std::uint32_t length = BigEndian32(header + 4);
  if (std::memcmp(header, "MThd", 4) != 0 || length < 6) {
    result = E_FAIL;
    return;
  }
  Format = BigEndian16(header + 8);
  TrackCount = BigEndian16(header + 10);
  Division = BigEndian16(header + 12);

  // The header data may be longer than its six bytes; the first chunk
  // follows it, however far that is.
  position = std::uint64_t{8} + length;
  Tracks.reserve(static_cast<std::size_t>(TrackCount));
  for (std::int32_t index = 0; index < TrackCount; ++index) Tracks.emplace_back(index, file, position);
}

void CMidiFile::ResetTracks() {
  for (CMidiTrack& track : Tracks) track.Reset();
}

}  // namespace lyrscan
