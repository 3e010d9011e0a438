#include "parser/midi_file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/failure.h"

namespace lyrscan {

namespace {

// Data bytes of a channel message by the high four bits of its status.
constexpr std::uint8_t kDataBytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};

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

namespace {

// The decoder's view of one body, in locals: bytes read through a byte
// pointer may alias any member, so reading through the track itself would
// reload its fields after every byte.
struct ByteReader {
  explicit ByteReader(const CMidiTrack& track)
      : data(track.Body.data()),
        stored(static_cast<std::uint32_t>(track.Body.size())),
        length(track.Length),
        cursor(track.Cursor) {}

  // The stored byte at the cursor; 0xFF between the stored bytes and the
  // declared length; past that the fallback, without moving.
  std::uint8_t Byte(std::uint8_t fallback) {
    if (cursor < stored) return data[cursor++];
    if (cursor >= length) return fallback;
    ++cursor;
    return 0xFF;
  }

  std::int32_t VarLen() {
    std::uint32_t value = 0;
    while (cursor < stored) {
      const std::uint8_t byte = data[cursor++];
      value = (value << 7) + (byte & 0x7Fu);
      if ((byte & 0x80) == 0) return static_cast<std::int32_t>(value);
    }
    // The unstored rest of the body is 0xFF up to its end, then the fallback
    // 0 ends the quantity. Five 0xFF bytes fill all 32 bits; more change
    // nothing.
    if (cursor < length) {
      const std::uint32_t run = std::min<std::uint32_t>(length - cursor, 5);
      for (std::uint32_t i = 0; i < run; ++i) value = (value << 7) | 0x7F;
      cursor = length;
    }
    return static_cast<std::int32_t>(value << 7);
  }

  void Skip(std::uint32_t count) {
    cursor = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{cursor} + count, length));
  }

  const std::uint8_t* data;
  std::uint32_t stored;
  std::uint32_t length;
  std::uint32_t cursor;
};

void ReadMeta(CMidiTrack& track, ByteReader& in, IMidiEventHandler& handler) {
  const std::uint8_t type = in.Byte(0xFF);
  const std::int32_t length = in.VarLen();
  std::string data;
  if (length > 0) {
    const auto wanted = static_cast<std::uint32_t>(length);
    const std::uint32_t stored = in.cursor < in.stored ? std::min(wanted, in.stored - in.cursor) : 0;
    // Bytes past the stored ones read as 0xFF; only so many are kept.
    const std::uint32_t padding = std::min(wanted - stored, track.MetaPaddingLimit());
    data.reserve(std::size_t{stored} + padding);
    data.assign(reinterpret_cast<const char*>(in.data) + (stored > 0 ? in.cursor : 0), stored);
    data.append(padding, '\xFF');
    in.Skip(wanted);
  }
  track.Cursor = type == 0x2F ? track.Length : in.cursor;
  handler.OnMetaEvent(track.Index, track.Tick, type, data.c_str(), static_cast<std::int32_t>(data.size()));
}

}  // namespace

std::uint8_t CMidiTrack::ReadByte(std::uint8_t fallback) {
  ByteReader in(*this);
  const std::uint8_t byte = in.Byte(fallback);
  Cursor = in.cursor;
  return byte;
}

std::int32_t CMidiTrack::ReadVarLen() {
  ByteReader in(*this);
  const std::int32_t value = in.VarLen();
  Cursor = in.cursor;
  return value;
}

bool CMidiTrack::ReadEvent(IMidiEventHandler& handler) {
  if (Exhausted()) return false;
  ByteReader in(*this);
  Tick = static_cast<std::int32_t>(static_cast<std::uint32_t>(Tick) + static_cast<std::uint32_t>(in.VarLen()));
  const std::uint8_t status = in.Byte(0xFF);
  if (status < 0xF0) {
    std::uint8_t first = status;
    if ((status & 0x80) != 0) {
      RunningStatus = status;
      first = in.Byte(0xFF);
    }
    const std::uint8_t kind = RunningStatus >> 4;
    if (kDataBytes[kind] == 2) in.Byte(0xFF);
    Cursor = in.cursor;
    if (kind == 0x9) handler.OnNoteOn(Index, Tick, RunningStatus & 0x0F, first);
    return true;
  }
  switch (status) {
    case 0xF0:
    case 0xF7: {
      const std::int32_t length = in.VarLen();
      if (length > 0) in.Skip(static_cast<std::uint32_t>(length));
      break;
    }
    case 0xF2: in.Skip(2); break;
    case 0xF3: in.Skip(1); break;
    case 0xFF: ReadMeta(*this, in, handler); return true;
    default: break;  // a system message without data bytes
  }
  Cursor = in.cursor;
  return true;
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
  ResetTracks();
}

void CMidiFile::ResetTracks() {
  Live.clear();
  for (CMidiTrack& track : Tracks) {
    track.Reset();
    if (!track.Exhausted()) Live.push_back(static_cast<std::uint32_t>(track.Index));
  }
}

bool CMidiFile::StepAllTracks(IMidiEventHandler& handler) {
  bool any = false;
  std::size_t kept = 0;
  for (const std::uint32_t index : Live) {
    CMidiTrack& track = Tracks[index];
    any = track.ReadEvent(handler) || any;
    if (!track.Exhausted()) Live[kept++] = index;
  }
  Live.resize(kept);
  return any;
}

}  // namespace lyrscan
