// Which channel carries the sung melody, and the keys it uses.
#include <algorithm>
#include <utility>

#include "parser/kar_parser.h"

namespace lyrscan {

namespace {

constexpr std::uint8_t kDrumChannel = 9;

// A note-on's record as one number whose order is that of
// CompareTimedEvents: tick (its sign flipped, so that unsigned order is signed
// order), then channel, then track.
std::uint64_t SortKey(std::int32_t track, std::int32_t tick, std::uint8_t channel) {
  return (std::uint64_t{static_cast<std::uint32_t>(tick) ^ 0x80000000u} << 32) | (std::uint64_t{channel} << 16) |
         static_cast<std::uint16_t>(track);
}

TimedEvent FromSortKey(std::uint64_t key) {
  return {static_cast<std::int32_t>(key & 0xFFFF),
          static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32) ^ 0x80000000u),
          static_cast<std::uint8_t>((key >> 16) & 0x0F)};
}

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

}  // namespace

int CompareTimedEvents(const TimedEvent& a, const TimedEvent& b) {
  if (a.Tick != b.Tick) return a.Tick < b.Tick ? -1 : 1;
  if (a.Channel != b.Channel) return a.Channel < b.Channel ? -1 : 1;
  if (a.Track != b.Track) return a.Track < b.Track ? -1 : 1;
  return 0;
}

TimedEventSearch FindTimedEvent(std::span<const TimedEvent> sorted, const TimedEvent& record) {
  if (sorted.empty()) return {false, 0};
  std::ptrdiff_t low = -1;
  auto high = static_cast<std::ptrdiff_t>(sorted.size());
  while (high - low > 1) {
    const std::ptrdiff_t middle = (low + high) / 2;
    if (CompareTimedEvents(sorted[static_cast<std::size_t>(middle)], record) > 0) {
      high = middle;
    } else {
      low = middle;
    }
  }
  if (low >= 0 && CompareTimedEvents(sorted[static_cast<std::size_t>(low)], record) == 0) {
    return {true, static_cast<std::size_t>(low)};
  }
  return {false, static_cast<std::size_t>(high)};
}

void CKarParser::OnNoteOn(std::int32_t track, std::int32_t tick, std::uint8_t channel, std::uint8_t key) {
  NewNotes.push_back(SortKey(track, tick, channel));
  ++ChannelNotes[channel];
  if (track == MelodyTrack) ++MelodyTrackNotes[channel];
  KeyHistogram[channel][key] += 1.0f;
  MaxKeys[channel] = std::max(MaxKeys[channel], key);
  MinKeys[channel] = std::min(MinKeys[channel], key);
}

void CKarParser::SortNotes() {
  if (NewNotes.empty()) return;
  for (const TimedEvent& note : Notes) NewNotes.push_back(SortKey(note.Track, note.Tick, note.Channel));
  SortKeys(NewNotes);
  Notes.clear();
  Notes.reserve(NewNotes.size());
  for (std::size_t i = 0; i < NewNotes.size(); ++i) {
    if (i > 0 && NewNotes[i] == NewNotes[i - 1]) {
      ++DuplicateNotes[(NewNotes[i] >> 16) & 0x0F];
    } else {
      Notes.push_back(FromSortKey(NewNotes[i]));
    }
  }
  NewNotes.clear();
  NewNotes.shrink_to_fit();
}

bool CKarParser::HasLyricNear(std::int32_t tick, std::int32_t tolerance) {
  if (SortedLyricTicks.size() != LyricTicks.size()) {
    SortedLyricTicks = LyricTicks;
    std::sort(SortedLyricTicks.begin(), SortedLyricTicks.end());
  }
  const std::int64_t low = std::int64_t{tick} - tolerance;
  const auto nearest = std::lower_bound(SortedLyricTicks.begin(), SortedLyricTicks.end(), low,
                                        [](std::int32_t t, std::int64_t value) { return t < value; });
  return nearest != SortedLyricTicks.end() && *nearest <= std::int64_t{tick} + tolerance;
}

std::int32_t CKarParser::ChooseMelodyChannel(std::int32_t max_tolerance) {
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
  SortNotes();

  // Score each channel by how many of its notes start on a syllable.
  std::array<float, 16> scores{};
  std::vector<bool> matched(Notes.size());
  for (std::int32_t tolerance = 0;;) {
    scores.fill(0.0f);
    for (std::size_t i = 0; i < Notes.size(); ++i) {
      matched[i] = Notes[i].Channel != kDrumChannel && HasLyricNear(Notes[i].Tick, tolerance);
      if (matched[i]) scores[Notes[i].Channel] += 1.0f;
    }
    for (std::size_t i = 0; i < Notes.size(); ++i) {
      const std::uint8_t channel = Notes[i].Channel;
      if (channel == kDrumChannel || matched[i]) continue;
      scores[channel] -= 0.25f;
      if (scores[channel] < 0.0f) scores[channel] = 0.0f;
    }
    const float top = *std::max_element(scores.begin(), scores.end());
    if (tolerance == INT32_MAX) break;
    ++tolerance;
    if (top > static_cast<float>(half) || tolerance > max_tolerance) break;
  }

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
  Info.MinKey = MinKeys[channel];
  Info.MaxKey = MaxKeys[channel];
  std::array<float, 256>& shares = KeyHistogram[channel];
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
