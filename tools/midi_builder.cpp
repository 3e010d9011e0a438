/*
 * Collects each track's events as bytes and wraps them in chunks only in Build, when the lengths
 * are known. Events are stored in the order of the calls. A track gets no end mark by itself, so
 * EndOfTrack has to be the last call on it.
 */
#include "tools/midi_builder.h"

#include <fstream>
#include <stdexcept>

namespace lyrscan::songs {

// Splits the value into groups of 7 bits, lowest first, then writes them from the highest with the
// top bit set on all but the last: 480 becomes 83 60. Zero still gives one byte, and five groups
// are enough for 32 bits.
void AppendVarLen(Bytes& out, std::uint32_t value) {
  std::uint8_t groups[5];
  int count = 0;
  do {
    groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 1) out.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
  out.push_back(groups[0]);
}

void AppendBigEndian32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void AppendBigEndian16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

TrackBuilder& TrackBuilder::Meta(std::uint32_t delta, std::uint8_t type, std::string_view data) {
  AppendVarLen(body_, delta);
  body_.push_back(0xFF);
  body_.push_back(type);
  AppendVarLen(body_, static_cast<std::uint32_t>(data.size()));
  body_.insert(body_.end(), data.begin(), data.end());
  return *this;
}

// Only the channel is cut to its range, 16 becoming 0; key and velocity go in as given and have to
// stay below 0x80.
TrackBuilder& TrackBuilder::NoteOn(std::uint32_t delta, std::uint8_t channel, std::uint8_t key, std::uint8_t velocity) {
  AppendVarLen(body_, delta);
  body_.insert(body_.end(), {static_cast<std::uint8_t>(0x90 | (channel & 0x0F)), key, velocity});
  return *this;
}

TrackBuilder& TrackBuilder::NoteOff(std::uint32_t delta, std::uint8_t channel, std::uint8_t key) {
  AppendVarLen(body_, delta);
  body_.insert(body_.end(), {static_cast<std::uint8_t>(0x80 | (channel & 0x0F)), key, 0});
  return *this;
}

// The bytes have to bring their own delta time.
TrackBuilder& TrackBuilder::Raw(std::initializer_list<std::uint8_t> bytes) {
  body_.insert(body_.end(), bytes);
  return *this;
}

TrackBuilder& TrackBuilder::Raw(const Bytes& bytes) {
  body_.insert(body_.end(), bytes.begin(), bytes.end());
  return *this;
}

TrackBuilder& MidiBuilder::AddTrack() { return tracks_.emplace_back(); }

MidiBuilder& MidiBuilder::DeclareTrackCount(std::uint16_t count) {
  declared_tracks_ = count;
  return *this;
}

MidiBuilder& MidiBuilder::HeaderLength(std::uint32_t length) {
  header_length_ = length;
  return *this;
}

Bytes MidiBuilder::Build() const {
  Bytes out = {'M', 'T', 'h', 'd'};
  AppendBigEndian32(out, header_length_);
  AppendBigEndian16(out, format_);
  // -1 stands for unset, so a declared count of 0 is written as 0.
  AppendBigEndian16(out, static_cast<std::uint16_t>(declared_tracks_ >= 0 ? declared_tracks_ : tracks_.size()));
  AppendBigEndian16(out, division_);
  // A length of 8 adds two zeros; one below 6 changes the field alone.
  if (header_length_ > 6) out.resize(out.size() + (header_length_ - 6), 0);
  for (const TrackBuilder& track : tracks_) {
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    AppendBigEndian32(out, static_cast<std::uint32_t>(track.Body().size()));
    out.insert(out.end(), track.Body().begin(), track.Body().end());
  }
  return out;
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // One check covers a failed open too, since the stream stays in its failed state through the
  // write.
  if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace lyrscan::songs
