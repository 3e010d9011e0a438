// Which channel carries the sung melody, and the keys it uses.
#include <algorithm>
#include <utility>

#include "parser/kar_parser.h"

namespace lyrscan {

namespace {

constexpr std::uint8_t kDrumChannel = 9;

TimedEvent FromNoteKey(std::uint64_t key) {
  return {static_cast<std::int32_t>((key >> 40) & 0xFFFF),
          static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 8) ^ 0x80000000u),
          static_cast<std::uint8_t>(key & 0x0F)};
}

std::uint8_t ChannelOf(std::uint64_t key) { return static_cast<std::uint8_t>(key & 0x0F); }
std::int32_t TickOf(std::uint64_t key) { return FromNoteKey(key).Tick; }

// Sorts the keys byte by byte, lowest first, each pass a stable counting
// sort; a byte that every key shares takes no pass. Linear in the number of
// notes, where a comparison sort of a long song spends most of the melody
// stage.
void SortKeys(std::vector<std::uint64_t>& keys) {
  if (keys.size() < 256) {
    std::sort(keys.begin(), keys.end());
    return;
  }
  std::vector<std::uint64_t> sorted(keys.size());
  for (int shift = 0; shift < 64; shift += 8) {
    std::array<std::size_t, 256> starts{};
    for (const std::uint64_t key : keys) ++starts[(key >> shift) & 0xFF];
    if (starts[(keys.front() >> shift) & 0xFF] == keys.size()) continue;
    std::size_t offset = 0;
    for (std::size_t& start : starts) offset += std::exchange(start, offset);
    for (const std::uint64_t key : keys) sorted[starts[(key >> shift) & 0xFF]++] = key;
    keys.swap(sorted);
  }
}

// What adding 1 for each match and then taking a quarter off for each miss,
// never going below 0, gives in 32-bit floating point.
float MatchScore(std::uint64_t matches, std::uint64_t misses) {
  // Below 2^22 every step is exact in quarters, and the floor is only met at
  // the end.
  if (matches < (std::uint64_t{1} << 22)) {
    const double score = static_cast<double>(matches) - 0.25 * static_cast<double>(misses);
    return score > 0.0 ? static_cast<float>(score) : 0.0f;
  }
  float score = 0.0f;
  for (std::uint64_t i = 0; i < matches; ++i) score += 1.0f;
  for (std::uint64_t i = 0; i < misses && score > 0.0f; ++i) {
    score -= 0.25f;
    if (score < 0.0f) score = 0.0f;
  }
  return score;
}

}  // namespace

void CKarParser::OnNoteOn(std::int32_t track, std::int32_t tick, std::uint8_t channel, std::uint8_t key) {
  CountNote(track, tick, channel, key);
  if (track == MelodyTrack) ++MelodyTrackNotes[channel];
}

void CKarParser::MergeNotes() {
  if (NotesInOrder) return;
  SortKeys(NoteKeys);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < NoteKeys.size(); ++i) {
    if (kept > 0 && NoteKeys[i] == NoteKeys[kept - 1]) {
      ++DuplicateNotes[ChannelOf(NoteKeys[i])];
    } else {
      NoteKeys[kept++] = NoteKeys[i];
    }
  }
  NoteKeys.resize(kept);
  // Sorted now: later notes are caught at once again, against the last tick.
  NotesInOrder = true;
  LastTrackTick = kept > 0 ? NoteKeys.back() >> 8 : 0;
  LastTickChannels = 0;
  for (std::size_t i = kept; i-- > 0 && (NoteKeys[i] >> 8) == LastTrackTick;) {
    LastTickChannels |= static_cast<std::uint16_t>(1u << ChannelOf(NoteKeys[i]));
  }
}

std::vector<TimedEvent> CKarParser::Notes() {
  MergeNotes();
  std::vector<TimedEvent> notes;
  notes.reserve(NoteKeys.size());
  for (const std::uint64_t key : NoteKeys) notes.push_back(FromNoteKey(key));
  return notes;
}

std::int32_t CKarParser::ChooseMelodyChannel() {
  const auto syllables = static_cast<std::int64_t>(LyricTicks.size());
  const std::int64_t half = syllables / 2;
  if (syllables == 0) return -1;

  // A track named "melody" decides by itself.
  std::int32_t named = -1;
  std::int32_t most = 0;
  for (std::int32_t channel = 0; channel < 16; ++channel) {
    if (MelodyTrackNotes[channel] > most) {
      most = MelodyTrackNotes[channel];
      named = channel;
    }
  }
  if (named >= 0) return named;
  MergeNotes();

  // Score each channel by how many of its notes start on a syllable, less a
  // quarter for each that does not.
  std::array<float, 16> scores{};
  std::array<std::uint64_t, 16> matches{};
  std::array<std::uint64_t, 16> misses{};
  // The notes come by track, then tick: each track's walk through the
  // syllables' ticks in order steps one tick at a time, or searches where
  // its notes skip several.
  std::vector<std::int32_t> ticks(LyricTicks);
  std::sort(ticks.begin(), ticks.end());
  const auto first = ticks.begin();
  const auto end = std::unique(first, ticks.end());
  auto at = first;
  std::uint64_t track = ~std::uint64_t{0};
  for (const std::uint64_t note : NoteKeys) {
    const std::uint8_t channel = ChannelOf(note);
    if (channel == kDrumChannel) continue;
    const std::int32_t tick = TickOf(note);
    if (note >> 40 != track) {
      track = note >> 40;
      at = std::lower_bound(first, end, tick);
    } else if (at != end && *at < tick && (++at == end || *at < tick)) {
      at = std::lower_bound(at, end, tick);
    }
    ++(at != end && *at == tick ? matches : misses)[channel];
  }
  for (std::size_t channel = 0; channel < 16; ++channel)
    scores[channel] = MatchScore(matches[channel], misses[channel]);
  // Notes struck twice at once (doubled parts) count against a channel.
  std::int32_t result = -1;
  double best = 0.0;
  for (std::int32_t channel = 0; channel < 16; ++channel) {
    if (ChannelNotes[channel] == 0 || ChannelNotes[channel] <= half) continue;
    const std::int64_t duplicates = DuplicateNotes[channel] / (syllables / 4 + 1);
    const double weight = static_cast<double>(scores[channel]) / static_cast<double>(duplicates + 1);
    if (weight > best) {
      best = weight;
      result = channel;
    }
  }
  return result;
}

void CKarParser::ComputeKeyRange() {
  const auto channel = static_cast<std::size_t>(Info.MelodyChannel);
  std::array<float, 256>& shares = KeyHistogram[channel];
  // A key struck once counts 1 or more: a float sum of ones never falls back.
  std::uint8_t min_key = 255;
  std::uint8_t max_key = 0;
  for (std::size_t key = 0; key < shares.size(); ++key) {
    if (shares[key] > 0.0f) {
      min_key = std::min(min_key, static_cast<std::uint8_t>(key));
      max_key = static_cast<std::uint8_t>(key);
    }
  }
  Info.MinKey = min_key;
  Info.MaxKey = max_key;
  if (ChannelNotes[channel] > 0) {
    for (float& share : shares) share = share / static_cast<float>(ChannelNotes[channel]);
  }
  constexpr double kCommon = 0.05;
  int low = 0;
  while (shares[static_cast<std::size_t>(low)] < kCommon && low < 255) ++low;
  if (low < 255) Info.CommonLowKey = static_cast<std::uint8_t>(low);
  int high = 255;
  while (high >= 0 && shares[static_cast<std::size_t>(high)] < kCommon) --high;
  if (high >= 0) Info.CommonHighKey = static_cast<std::uint8_t>(high);
}

}  // namespace lyrscan
