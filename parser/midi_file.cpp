#include "parser/midi_file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/failure.h"

namespace lyrscan {

namespace {

// Data bytes of a channel message by the high four bits of its status.
constexpr std::uint8_t kDataBytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};

// Body reads start at this size and double, so a declared length is only
// ever backed by bytes that really arrived.
constexpr std::uint32_t kFirstBodyRead = 64 * 1024;
constexpr std::uint32_t kLargestBodyRead = 16 * 1024 * 1024;

std::uint32_t BigEndian32(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

std::uint16_t BigEndian16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]); }

// Reads into a zeroed buffer, so what the file does not supply reads as 0.
bool ReadHeader(HANDLE* file, std::uint8_t* buffer, DWORD size, HRESULT& result, bool& at_end) {
  std::memset(buffer, 0, size);
  if (at_end) return true;
  DWORD got = 0;
  if (!ReadFile(*file, buffer, size, &got, nullptr)) {
    result = HResultFromWin32(GetLastError());
    return false;
  }
  if (got < size) at_end = true;
  return true;
}

}  // namespace

CMidiTrack::CMidiTrack(std::int32_t index, HANDLE* file, HRESULT& result, bool& at_end) : Index(index) {
  std::uint8_t header[8];
  if (!ReadHeader(file, header, sizeof header, result, at_end)) return;
  Length = BigEndian32(header + 4);
  ReadBody(file, result, at_end);
  Reset();
}

void CMidiTrack::ReadBody(HANDLE* file, HRESULT& result, bool& at_end) {
  std::uint32_t remaining = Length;
  std::uint32_t chunk = kFirstBodyRead;
  while (remaining > 0 && !at_end) {
    const std::uint32_t ask = std::min(remaining, chunk);
    const std::size_t stored = Body.size();
    Body.resize(stored + ask);
    DWORD got = 0;
    const BOOL read = ReadFile(*file, Body.data() + stored, ask, &got, nullptr);
    Body.resize(stored + (read ? got : 0));
    if (!read) {
      result = HResultFromWin32(GetLastError());
      return;
    }
    remaining -= got;
    if (got < ask) at_end = true;
    chunk = std::min(chunk * 2, kLargestBodyRead);
  }
  if (Body.capacity() > Body.size()) Body.shrink_to_fit();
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

CMidiFile::CMidiFile(HANDLE* file, HRESULT& result) {
  if (FAILED(result)) return;
  bool at_end = false;
  std::uint8_t header[14];
  if (!ReadHeader(file, header, sizeof header, result, at_end)) return;
  const std::uint32_t length = BigEndian32(header + 4);
  if (std::memcmp(header, "MThd", 4) != 0 || length < 6) {
    result = E_FAIL;
    return;
  }
  Format = BigEndian16(header + 8);
  TrackCount = BigEndian16(header + 10);
  Division = BigEndian16(header + 12);

  if (length > 6) {
    // With a high part the distance is unsigned, so a length above 2 GiB
    // still moves forward.
    LONG high = 0;
    SetLastError(NO_ERROR);
    if (SetFilePointer(*file, static_cast<LONG>(length - 6), &high, FILE_CURRENT) == INVALID_SET_FILE_POINTER &&
        GetLastError() != NO_ERROR) {
      result = HResultFromWin32(GetLastError());
      return;
    }
  }
  for (std::int32_t index = 0; index < TrackCount && SUCCEEDED(result); ++index) {
    Tracks.emplace_back(index, file, result, at_end);
  }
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
