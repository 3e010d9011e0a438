// Standard MIDI File chunks held in memory, and the event decoder that walks
// them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/win32.h"

namespace lyrscan {

// Meta event types the parser reads.
constexpr std::uint8_t kMetaText = 0x01;
constexpr std::uint8_t kMetaTrackName = 0x03;
constexpr std::uint8_t kMetaLyric = 0x05;
constexpr std::uint8_t kMetaEndOfTrack = 0x2F;

// A meta event's data bytes: those the track holds, then `Padding` bytes
// 0xFF where the event runs past them (its track cut off by the file's end).
struct MetaData {
  std::string_view Stored;
  std::uint32_t Padding = 0;
};

// One track chunk. `Length` is the body length the chunk declares; `Body`
// views the bytes of it that the file really holds, and every byte between
// them and `Length` reads as 0xFF. A run of 0xFF is one delta time that ends
// at the body's end, so a cut-off track ends at its next event, and a declared
// length costs nothing until it is backed by bytes of the file.
class CMidiTrack {
 public:
  // Takes the chunk at `position` in the file's bytes and moves `position`
  // past what it took. Bytes beyond the file's end read as 0.
  CMidiTrack(std::int32_t index, std::span<const std::uint8_t> file, std::uint64_t& position);

  // Decodes every event from `Cursor` to the track's end. The handler gets
  //   OnNoteOn(event, tick, channel, key) for every note-on, whatever its
  //     velocity, and
  //   OnMetaEvent(event, tick, type, MetaData) for every meta event,
  // where `event` counts the track's events from 0: the events of all tracks,
  // taken one of each track in turn, are ordered by (event, track index).
  template <class Handler>
  void ReadAllEvents(Handler& handler);

  bool Exhausted() const { return Cursor >= Length; }
  void Reset();

  std::int32_t Index = 0;
  std::int32_t Tick = 0;
  std::uint8_t RunningStatus = 0;
  std::span<const std::uint8_t> Body;
  std::uint32_t Length = 0;
  std::uint32_t Cursor = 0;

  // Bytes a meta event may gain beyond the body's stored bytes; keeps what a
  // cut-off event costs within the size of the file.
  std::uint32_t MetaPaddingLimit() const { return static_cast<std::uint32_t>(Body.size()); }
};

// The header and the track chunks of a file's bytes, which must outlive it:
// the tracks' bodies are views into them.
class CMidiFile {
 public:
  CMidiFile(std::span<const std::uint8_t> file, HRESULT& result);

  void ResetTracks();

  std::uint16_t Format = 0;
  std::int32_t TrackCount = 0;
  std::int32_t Division = 0;
  std::vector<CMidiTrack> Tracks;
};

namespace midi_detail {

// Data bytes of a channel message by the high four bits of its status.
inline constexpr std::uint8_t kDataBytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};
// 1 for the kinds with two data bytes (0x8, 0x9, 0xA, 0xB, 0xE), else 0;
// a shift rather than a table load, on the path from one event to the next.
constexpr unsigned SecondDataBytes(unsigned kind) { return (0x4F00u >> kind) & 1u; }
static_assert([] {
  for (unsigned kind = 0; kind < 16; ++kind) {
    if (SecondDataBytes(kind) != (kDataBytes[kind] == 2 ? 1u : 0u)) return false;
  }
  return true;
}());

// A body's bytes and the read position, in locals: bytes read through a byte
// pointer may alias any member, so reading through the track itself would
// reload its fields after every byte.
struct ByteReader {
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
    return UnstoredVarLen(value);
  }

  // The unstored rest of the body is 0xFF up to its end, then the fallback 0
  // ends the quantity. Five 0xFF bytes fill all 32 bits; more change nothing.
  std::int32_t UnstoredVarLen(std::uint32_t value) {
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

}  // namespace midi_detail

template <class Handler>
void CMidiTrack::ReadAllEvents(Handler& handler) {
  midi_detail::ByteReader in{Body.data(), static_cast<std::uint32_t>(Body.size()), Length, Cursor};
  auto tick = static_cast<std::uint32_t>(Tick);  // wraps, as 32-bit ticks do
  std::uint8_t running = RunningStatus;
  std::uint32_t event = 0;
  // Events that start at least 8 bytes before the end of the stored bytes
  // can be read without a check per byte.
  const std::uint8_t* const quick_end = in.data + (in.stored >= 8 ? in.stored - 7 : 0);
  while (in.cursor < in.length) {
    // Most events are short channel messages: read straight from the bytes.
    const std::uint8_t* at = in.data + in.cursor;
    while (at < quick_end) {
      const std::uint8_t* const start = at;
      std::uint32_t delta = *at++;
      if (delta >= 0x80) [[unlikely]] {
        // Up to four bytes; a longer quantity is the careful path's.
        delta &= 0x7Fu;
        std::uint8_t byte = 0;
        do {
          byte = *at++;
          delta = (delta << 7) + (byte & 0x7Fu);
        } while (byte >= 0x80 && at < start + 4);
        if (byte >= 0x80) {
          at = start;
          break;
        }
      }
      const std::uint8_t status = *at;
      if (status >= 0x80) {
        if (status >= 0xF0) {
          at = start;
          break;
        }
        running = status;
        ++at;
      }
      tick += delta;
      const std::uint8_t kind = running >> 4;
      if (kind == 0x9) handler.OnNoteOn(event, static_cast<std::int32_t>(tick), running & 0x0F, *at);
      ++event;
      // A branch, not arithmetic on the status: predicted, it lets the next
      // event's bytes load before this one's status is known, where a
      // computed length chains every event's read to the one before.
      if (midi_detail::SecondDataBytes(kind) != 0) [[likely]] {
        at += 2;
      } else {
        asm("" : "+r"(at));  // keeps the compiler from making it arithmetic
        at += 1;
      }
    }
    in.cursor = static_cast<std::uint32_t>(at - in.data);
    if (in.cursor >= in.length) break;

    tick += static_cast<std::uint32_t>(in.VarLen());
    const std::uint8_t status = in.Byte(0xFF);
    const std::uint32_t number = event++;
    if (status < 0xF0) {
      std::uint8_t first = status;
      if ((status & 0x80) != 0) {
        running = status;
        first = in.Byte(0xFF);
      }
      const std::uint8_t kind = running >> 4;
      if (midi_detail::kDataBytes[kind] == 2) in.Byte(0xFF);
      if (kind == 0x9) handler.OnNoteOn(number, static_cast<std::int32_t>(tick), running & 0x0F, first);
      continue;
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
      case 0xFF: {
        const std::uint8_t type = in.Byte(0xFF);
        const std::int32_t length = in.VarLen();
        MetaData data;
        if (length > 0) {
          const auto wanted = static_cast<std::uint32_t>(length);
          const std::uint32_t stored = in.cursor < in.stored ? std::min(wanted, in.stored - in.cursor) : 0;
          if (stored > 0) data.Stored = {reinterpret_cast<const char*>(in.data) + in.cursor, stored};
          // Bytes past the stored ones read as 0xFF; only so many are kept.
          data.Padding = std::min(wanted - stored, MetaPaddingLimit());
          in.Skip(wanted);
        }
        if (type == kMetaEndOfTrack) in.cursor = in.length;
        handler.OnMetaEvent(number, static_cast<std::int32_t>(tick), type, data);
        break;
      }
      default: break;  // a system message without data bytes
    }
  }
  Cursor = in.cursor;
  Tick = static_cast<std::int32_t>(tick);
  RunningStatus = running;
}

}  // namespace lyrscan
