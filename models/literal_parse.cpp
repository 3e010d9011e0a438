/*
 * Decodes MIDI bytes into lyrics and a record of song facts. LiteralParse loads the tracks,
 * StepEvents flattens them into one event list, and a Parser takes the events in that order,
 * gathering tags, syllable ticks and note counts. Building the lyrics, choosing the melody channel
 * and measuring its keys wait for the last event, since they need everything gathered. The two
 * binary searches work on the caller's sorted spans and share no state with the parse.
 */
#include "models/literal_parse.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

namespace lyrscan::model {

int CompareTimedEvents(const TimedEvent& a, const TimedEvent& b) {
  if (a.Tick != b.Tick) return a.Tick < b.Tick ? -1 : 1;
  if (a.Channel != b.Channel) return a.Channel < b.Channel ? -1 : 1;
  if (a.Track != b.Track) return a.Track < b.Track ? -1 : 1;
  return 0;
}

TimedEventSearch FindTimedEvent(std::span<const TimedEvent> sorted, const TimedEvent& record) {
  if (sorted.empty()) return {false, 0};
  // Records up to low are not above the wanted one, those from high on are. Among ticks 10, 20, 30
  // a search for 20 ends with low 1 and high 2 and finds index 1; one for 25 ends the same way but
  // returns insertion point 2.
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

std::size_t FindLinePosition(std::span<const CLyricLine> placed, const CLyricLine& line) {
  if (placed.empty()) return 0;
  std::ptrdiff_t low = -1;
  auto high = static_cast<std::ptrdiff_t>(placed.size());
  while (high - low > 1) {
    const std::ptrdiff_t middle = (low + high) / 2;
    if (placed[static_cast<std::size_t>(middle)].StartTick > line.StartTick) {
      high = middle;
    } else {
      low = middle;
    }
  }
  // Low is the last line that starts no later. With starts 5, 8, 8, 9 and a new 8 the loop ends at
  // low 2, so the new line goes between the two equal ones.
  if (low >= 0 && placed[static_cast<std::size_t>(low)].StartTick == line.StartTick) {
    return static_cast<std::size_t>(low);
  }
  return static_cast<std::size_t>(high);
}

namespace {

constexpr std::uint8_t kDataBytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};

// One byte at the cursor: a stored byte, 0xFF up to the declared length,
// then the fallback without moving.
std::uint8_t ReadByte(CMidiTrack& track, std::uint8_t fallback) {
  if (track.Cursor >= track.Length) return fallback;
  const std::uint32_t at = track.Cursor++;
  return at < track.Body.size() ? track.Body[at] : 0xFF;
}

// Seven bits a byte until one has its top bit clear: 0x81 0x48 gives 1 * 128 + 72 = 200. At the
// track's end the fallback 0 stops the loop. Long numbers lose their top bits, and the result can
// be negative.
std::int32_t ReadVarLen(CMidiTrack& track) {
  std::uint32_t value = 0;
  for (;;) {
    // A run of unstored 0xFF bytes ends only at the body's end; past five
    // of them the value no longer changes, so the run is taken at once.
    if (track.Cursor >= track.Body.size() && track.Cursor < track.Length) {
      const std::uint32_t run = std::min<std::uint32_t>(track.Length - track.Cursor, 5);
      for (std::uint32_t i = 0; i < run; ++i) value = (value << 7) + 0x7F;
      track.Cursor = track.Length;
    }
    const std::uint8_t byte = ReadByte(track, 0);
    value = (value << 7) + (byte & 0x7Fu);
    if ((byte & 0x80) == 0) return static_cast<std::int32_t>(value);
  }
}

// The sum is taken in 64 bits, so a huge count stops at the track's length instead of wrapping
// round to an earlier position.
void Skip(CMidiTrack& track, std::uint32_t count) {
  track.Cursor = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{track.Cursor} + count, track.Length));
}

bool ReadEvent(CMidiTrack& track, std::vector<SteppedEvent>& out) {
  if (track.Cursor >= track.Length) return false;
  track.Tick =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(track.Tick) + static_cast<std::uint32_t>(ReadVarLen(track)));
  const std::uint8_t status = ReadByte(track, 0xFF);
  if (status < 0xF0) {
    std::uint8_t first = status;
    // A byte below 0x80 is already the first data byte, and the last channel status still holds:
    // after 0x90 0x3C 0x40, the bytes 0x3E 0x40 are another note on channel 0, key 0x3E.
    if ((status & 0x80) != 0) {
      track.RunningStatus = status;
      first = ReadByte(track, 0xFF);
    }
    if (kDataBytes[track.RunningStatus >> 4] == 2) ReadByte(track, 0xFF);
    if ((track.RunningStatus >> 4) == 0x9) {
      SteppedEvent note;
      note.track = track.Index;
      note.tick = track.Tick;
      note.channel = track.RunningStatus & 0x0F;
      note.key = first;
      out.push_back(note);
    }
    return true;
  }
  if (status == 0xF0 || status == 0xF7) {
    const std::int32_t length = ReadVarLen(track);
    if (length > 0) Skip(track, static_cast<std::uint32_t>(length));
  } else if (status == 0xF2) {
    Skip(track, 2);
  } else if (status == 0xF3) {
    Skip(track, 1);
  } else if (status == 0xFF) {
    SteppedEvent meta;
    meta.meta = true;
    meta.track = track.Index;
    meta.type = ReadByte(track, 0xFF);
    const std::int32_t length = ReadVarLen(track);
    // Bytes past the stored ones read as 0xFF, as many as the body stores.
    const std::uint32_t limit = static_cast<std::uint32_t>(track.Body.size());
    std::uint32_t padded = 0;
    for (std::int32_t i = 0; i < length; ++i) {
      // Bounds the memory a long length can claim. With 10 stored bytes, the cursor at 6 and a
      // length of 1000, 4 stored and 10 padded bytes are kept and 986 skipped.
      if (track.Cursor >= track.Body.size() && ++padded > limit) {
        Skip(track, static_cast<std::uint32_t>(length - i));
        break;
      }
      meta.data.push_back(static_cast<char>(ReadByte(track, 0xFF)));
    }
    meta.tick = track.Tick;
    if (meta.type == kMetaEndOfTrack) track.Cursor = track.Length;
    out.push_back(std::move(meta));
  }
  return true;
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoringAsciiCase(const char* text, const char* word) {
  for (; *text != '\0' && *word != '\0'; ++text, ++word) {
    if (AsciiUpper(*text) != AsciiUpper(*word)) return false;
  }
  return *text == *word;
}

struct Before {
  bool operator()(const TimedEvent& a, const TimedEvent& b) const { return CompareTimedEvents(a, b) < 0; }
};

// The state of one parse and its hooks, as plain as they come.
struct Parser {
  KarInfo Info;
  // The first track with an L, T or W tag; from then on text from other tracks is dropped. A K tag
  // alone leaves it at -1, which lets text from any track in.
  std::int32_t LyricTrack = -1;
  std::unique_ptr<CLyricDocument> Document;
  std::vector<std::int32_t> LyricTicks;
  std::set<TimedEvent, Before> Notes;
  std::int32_t MelodyTrack = -1;
  std::array<std::int32_t, 16> DuplicateNotes{};
  std::array<std::int32_t, 16> ChannelNotes{};
  std::array<std::int32_t, 16> MelodyTrackNotes{};
  std::array<std::array<float, 256>, 16> KeyHistogram{};
  std::array<std::uint8_t, 16> MinKeys{};
  std::array<std::uint8_t, 16> MaxKeys{};

  void OnMetaEvent(std::int32_t track, std::int32_t tick, std::uint8_t type, const char* text) {
    if (type == kMetaTrackName) {
      if (EqualsIgnoringAsciiCase(text, "melody")) MelodyTrack = track;
      return;
    }
    if (type != kMetaText || text[0] == '\0') return;
    if (text[0] == '@') {
      if (text[1] != '\0') OnTag(track, text[1], text + 2);
      return;
    }
    if (!Info.IsKaraoke || (LyricTrack >= 0 && LyricTrack != track)) return;
    const char* syllable = text;
    // The mark opens a new line and is cut off; a text of the mark alone still adds an empty
    // syllable and its tick.
    if (text[0] == '/' || text[0] == '\\') {
      Document->AddLine(tick);
      ++syllable;
    }
    Document->AddSyllable(syllable, tick);
    LyricTicks.push_back(tick);
  }

  void OnTag(std::int32_t track, char letter, const char* text) {
    const char tag = AsciiUpper(letter);
    if (tag == 'K') {
      if (std::strstr(text, "MIDI KARAOKE FILE") != nullptr) Info.IsKaraoke = true;
      return;
    }
    if (tag != 'L' && tag != 'T' && tag != 'W') return;
    if (LyricTrack < 0) LyricTrack = track;
    Info.IsKaraoke = true;
    if (tag == 'L') {
      Info.Language = text;
      CharUpperBuffA(Info.Language.data(), static_cast<DWORD>(Info.Language.size()));
    } else if (tag == 'T' && text[0] != '\0') {
      if (Info.Title.empty()) {
        Info.Title = text;
      } else if (Info.Author.empty()) {
        Info.Author = text;
      }
    }
  }

  void OnNoteOn(std::int32_t track, std::int32_t tick, std::uint8_t channel, std::uint8_t key) {
    // A chord of three keys on one track, tick and channel leaves one entry in Notes and adds two
    // duplicates.
    if (!Notes.insert({track, tick, channel}).second) ++DuplicateNotes[channel];
    ++ChannelNotes[channel];
    // MelodyTrack is compared as it stands now, so notes stepped before the track's name event are
    // not counted.
    if (track == MelodyTrack) ++MelodyTrackNotes[channel];
    KeyHistogram[channel][key] += 1.0f;
    if (key > MaxKeys[channel]) MaxKeys[channel] = key;
    if (key < MinKeys[channel]) MinKeys[channel] = key;
  }

  bool HasLyricNear(std::int32_t tick, std::int32_t tolerance) const {
    for (const std::int32_t t : LyricTicks) {
      if (std::abs(std::int64_t{t} - tick) <= tolerance) return true;
    }
    return false;
  }

  // Without syllables the answer is -1, even if a melody track exists. Otherwise that track's
  // busiest channel wins, the lowest on a tie; the scores decide only when it has no notes.
  std::int32_t ChooseMelodyChannel(std::int32_t max_tolerance) const {
    const auto syllables = static_cast<std::int64_t>(LyricTicks.size());
    const std::int64_t half = syllables / 2;
    if (syllables == 0) return -1;
    std::int32_t candidate = -1;
    for (std::int32_t channel = 0; channel < 16; ++channel) {
      if (MelodyTrackNotes[channel] > (candidate < 0 ? 0 : MelodyTrackNotes[candidate])) candidate = channel;
    }
    if (candidate >= 0) return candidate;
    std::array<float, 16> scores{};
    for (std::int32_t tolerance = 0;;) {
      scores.fill(0.0f);
      for (const TimedEvent& note : Notes) {
        if (note.Channel != 9 && HasLyricNear(note.Tick, tolerance)) scores[note.Channel] += 1.0f;
      }
      // A second pass, because a penalty taken before all gains are in could be lost at the floor
      // of 0. Here 10 hits and 8 misses score 10 - 2 = 8.
      for (const TimedEvent& note : Notes) {
        if (note.Channel == 9 || HasLyricNear(note.Tick, tolerance)) continue;
        scores[note.Channel] -= 0.25f;
        if (scores[note.Channel] < 0.0f) scores[note.Channel] = 0.0f;
      }
      ++tolerance;
      const float top = *std::max_element(scores.begin(), scores.end());
      if (top > static_cast<float>(half) || tolerance > max_tolerance) break;
    }
    std::int32_t result = -1;
    double best = 0.0;
    for (std::int32_t channel = 0; channel < 16; ++channel) {
      if (ChannelNotes[channel] == 0 || ChannelNotes[channel] <= half) continue;
      // Chords weigh a channel down. With 40 syllables the divisor is 11, so a score of 30 with 22
      // duplicates becomes 30 / 3 = 10, and a channel scoring 12 without duplicates beats it.
      const std::int64_t duplicates = DuplicateNotes[channel] / (syllables / 4 + 1);
      const double weight = static_cast<double>(scores[channel]) / static_cast<double>(duplicates + 1);
      if (weight > best) {
        best = weight;
        result = channel;
      }
    }
    return result;
  }

  void ComputeKeyRange() {
    const auto channel = static_cast<std::size_t>(Info.MelodyChannel);
    Info.MinKey = MinKeys[channel];
    Info.MaxKey = MaxKeys[channel];
    // The counts turn into shares in place, so a second call for the same channel would divide
    // them again.
    std::array<float, 256>& shares = KeyHistogram[channel];
    if (ChannelNotes[channel] > 0) {
      for (float& share : shares) share = share / static_cast<float>(ChannelNotes[channel]);
    }
    // Looks for the lowest key with at least a twentieth of the channel's notes: if key 60 has 4
    // of 100 and key 62 has 10, low stops at 62 while MinKey is still 60.
    int low = 0;
    while (shares[static_cast<std::size_t>(low)] < 0.05 && low < 255) ++low;
    if (low < 255) Info.CommonLowKey = static_cast<std::uint8_t>(low);
    int high = 255;
    while (high >= 0 && shares[static_cast<std::size_t>(high)] < 0.05) --high;
    if (high >= 0) Info.CommonHighKey = static_cast<std::uint8_t>(high);
  }
};

}  // namespace

std::vector<SteppedEvent> StepEvents(CMidiFile& midi) {
  std::vector<SteppedEvent> events;
  for (bool any = true; any;) {
    any = false;
    // ReadEvent stands before the ||, so each track still gets its step in a round once any is
    // true.
    for (CMidiTrack& track : midi.Tracks) any = ReadEvent(track, events) || any;
  }
  return events;
}

LiteralResult LiteralParse(std::span<const std::uint8_t> bytes) {
  LiteralResult out;
  HRESULT result = S_OK;
  CMidiFile midi(bytes, result);
  if (FAILED(result)) return out;
  auto parser = std::make_unique<Parser>();
  // Left at their initial 0, the minimums could never change, as no key is below it.
  parser->MinKeys.fill(255);
  parser->Document = std::make_unique<CLyricDocument>(midi.Division);
  for (const SteppedEvent& event : StepEvents(midi)) {
    if (event.meta) {
      parser->OnMetaEvent(event.track, event.tick, event.type, event.data.c_str());
    } else {
      parser->OnNoteOn(event.track, event.tick, event.channel, event.key);
    }
  }
  parser->Document->BuildContent(out.lyrics);
  if (parser->Info.Language == "RUS") parser->Info.Charset = kRussianCharset;
  // Tolerance 0 gives a single scoring round, in which a note is a hit only at exactly a
  // syllable's tick.
  parser->Info.MelodyChannel = parser->ChooseMelodyChannel(0);
  if (parser->Info.MelodyChannel >= 0) parser->ComputeKeyRange();
  out.ok = true;
  out.info = parser->Info;
  return out;
}

}  // namespace lyrscan::model
