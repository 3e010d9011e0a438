// Standard MIDI File chunks held in memory, and the event decoder that walks
// them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/win32.h"

namespace lyrscan {

// What the decoder reports. The parser implements it; tests record with it.
class IMidiEventHandler {
 public:
  // `text` holds `length` data bytes followed by one zero byte; it is valid
  // only during the call.
  virtual void OnMetaEvent(std::int32_t track, std::int32_t tick, std::uint8_t type, const char* text,
                           std::int32_t length) = 0;
  virtual void OnNoteOn(std::int32_t track, std::int32_t tick, std::uint8_t channel, std::uint8_t key) = 0;

 protected:
  ~IMidiEventHandler() = default;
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

  // Decodes one event; false only when the track was exhausted on entry.
  bool ReadEvent(IMidiEventHandler& handler);
  std::uint8_t ReadByte(std::uint8_t fallback);
  std::int32_t ReadVarLen();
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

  // One event of every track still holding bytes, in index order; false when
  // no track had one.
  bool StepAllTracks(IMidiEventHandler& handler);
  void ResetTracks();

  std::uint16_t Format = 0;
  std::int32_t TrackCount = 0;
  std::int32_t Division = 0;
  std::vector<CMidiTrack> Tracks;

 private:
  // Indices of the tracks not yet exhausted, ascending; stepping visits only
  // these, so a file of many short tracks and one long one stays linear.
  std::vector<std::uint32_t> Live;
};

}  // namespace lyrscan
