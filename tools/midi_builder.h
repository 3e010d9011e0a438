// Builds Standard MIDI File bytes: the tests' fixtures, the benchmarks' and
// fuzzers' inputs and the demo songs all come from here.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace lyrscan::songs {

using Bytes = std::vector<std::uint8_t>;

void AppendVarLen(Bytes& out, std::uint32_t value);
void AppendBigEndian32(Bytes& out, std::uint32_t value);
void AppendBigEndian16(Bytes& out, std::uint16_t value);

// Events of one track chunk, each with its delta time.
class TrackBuilder {
 public:
  TrackBuilder& Meta(std::uint32_t delta, std::uint8_t type, std::string_view data);
  TrackBuilder& Text(std::uint32_t delta, std::string_view text) { return Meta(delta, 0x01, text); }
  TrackBuilder& Name(std::uint32_t delta, std::string_view name) { return Meta(delta, 0x03, name); }
  TrackBuilder& Lyric(std::uint32_t delta, std::string_view text) { return Meta(delta, 0x05, text); }
  TrackBuilder& NoteOn(std::uint32_t delta, std::uint8_t channel, std::uint8_t key, std::uint8_t velocity = 100);
  TrackBuilder& NoteOff(std::uint32_t delta, std::uint8_t channel, std::uint8_t key);
  TrackBuilder& Raw(std::initializer_list<std::uint8_t> bytes);
  TrackBuilder& Raw(const Bytes& bytes);
  TrackBuilder& EndOfTrack(std::uint32_t delta = 0) { return Meta(delta, 0x2F, {}); }

  const Bytes& Body() const { return body_; }

 private:
  Bytes body_;
};

class MidiBuilder {
 public:
  explicit MidiBuilder(std::uint16_t division = 480, std::uint16_t format = 1) : division_(division), format_(format) {}

  // The reference stays valid while the builder lives.
  TrackBuilder& AddTrack();
  // The header's track count; the number of tracks added unless set.
  MidiBuilder& DeclareTrackCount(std::uint16_t count);
  // The header's length field; extra bytes beyond 6 are written as zeros.
  MidiBuilder& HeaderLength(std::uint32_t length);

  Bytes Build() const;

 private:
  std::uint16_t division_;
  std::uint16_t format_;
  std::uint32_t header_length_ = 6;
  int declared_tracks_ = -1;
  std::deque<TrackBuilder> tracks_;  // references to added tracks stay valid
};

// Writes `bytes` to `path`; throws std::runtime_error on failure.
void WriteBytes(const std::string& path, const Bytes& bytes);

}  // namespace lyrscan::songs
