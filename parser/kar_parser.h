// The karaoke MIDI parser: one call reads a Standard MIDI File from an open
// handle and gives the lyrics text and the song's record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parser/lyric_document.h"
#include "parser/lyric_events.h"
#include "parser/midi_file.h"
#include "platform/failure.h"
#include "platform/win32.h"

namespace lyrscan {

// Windows character sets of the lyrics.
constexpr std::uint8_t kDefaultCharset = 1;    // DEFAULT_CHARSET
constexpr std::uint8_t kRussianCharset = 204;  // RUSSIAN_CHARSET, for songs tagged "RUS"

struct KarInfo {
  bool IsKaraoke = false;
  std::string Language;
  std::string Title;
  std::string Author;
  std::uint8_t Charset = kDefaultCharset;
  std::int32_t MelodyChannel = -1;
  std::uint8_t MinKey = 0;
  std::uint8_t MaxKey = 0;
  std::uint8_t CommonLowKey = 0;
  std::uint8_t CommonHighKey = 0;

  friend bool operator==(const KarInfo&, const KarInfo&) = default;
};

// Parses the file behind `file` (open for reading, at its start). True when
// the parse succeeded; then `info` receives the record and `lyrics` the text.
// On false both are left as they were. Running out of memory throws
// Failure(E_OUTOFMEMORY) to the caller. The file is read whole, whatever
// its size. The handle is neither closed nor rewound.
bool ParseKarFile(HANDLE* file, std::string& lyrics, KarInfo& info);

// The same parse over a whole file's bytes in memory, with the same results
// and contract; nothing is copied out of `bytes`.
bool ParseKarBuffer(std::span<const std::uint8_t> bytes, std::string& lyrics, KarInfo& info);

// A song as the song-reading path takes it from one parse: what
// ParseKarBuffer gives, and beside it the words of the lyric events and the
// tracks' names, which lyrscan.dll's request never reads.
struct SongParse {
  KarInfo Info;
  std::string TextLyrics;  // the text events' lyrics, as ParseKarBuffer gives them
  LaidOutLyrics LyricLyrics;
  // In a karaoke song, the text events of another track than the tags lead
  // to (LayOutTextEvents).
  LaidOutLyrics OtherTextLyrics;
  std::vector<std::string> TrackNames;  // each track's first name, empty for none
};

// The same parse as ParseKarBuffer, with the same failures; `song` is filled
// only on success.
bool ParseSongBuffer(std::span<const std::uint8_t> bytes, SongParse& song);

// What a parse collects for ParseSongBuffer, as views into the file's bytes.
struct SongEvents {
  std::vector<LyricEvent> Lyrics;  // track by track, each in its order
  std::vector<LyricEvent> Texts;   // the text events but the tags, likewise
  std::vector<std::string_view> TrackNames;
};

// The time stamp of one note-on.
struct TimedEvent {
  std::int32_t Track = 0;
  std::int32_t Tick = 0;
  std::uint8_t Channel = 0;
};

class CKarParser final {
 public:
  // Runs the whole parse; `result` is S_OK on entry and receives the failure
  // code of a step that fails. `file` must outlive the parser.
  // `events`, when given, also receives the lyric events and track names.
  CKarParser(std::span<const std::uint8_t> file, std::string& lyrics, HRESULT& result, SongEvents* events = nullptr);

  // The event stage, run after the chunks are read and the document made.
  // Decodes each track to its end, handing note-ons straight to the
  // statistics, then replays the meta events in the order of stepping the
  // tracks one event of each in turn: only they, and where a note falls
  // against a melody name, depend on that order.
  void ReadEvents(CMidiFile& midi, SongEvents* events = nullptr);

  // The hooks, called with the events of all tracks as if the tracks were
  // stepped one event of each in turn.
  void OnMetaEvent(std::int32_t track, std::int32_t tick, std::uint8_t type, const MetaData& data);
  // `text` is the tag's text after its letter, then `padding` bytes 0xFF.
  void OnTag(std::int32_t track, char letter, std::string_view text, std::uint32_t padding);
  // `track` is a track's index, below 65536 as the header's count is.
  void OnNoteOn(std::int32_t track, std::int32_t tick, std::uint8_t channel, std::uint8_t key);

  std::int32_t ChooseMelodyChannel();
  void ComputeKeyRange();

  // One record for each distinct (track, tick, channel) of the note-ons so
  // far, in no particular order; completes the duplicate counts.
  std::vector<TimedEvent> Notes();

  KarInfo Info;
  std::int32_t LyricTrack = -1;
  std::unique_ptr<CLyricDocument> Document;
  std::vector<std::int32_t> LyricTicks;
  std::int32_t MelodyTrack = -1;
  std::int32_t Division = 0;  // the header's ticks per beat
  std::array<std::int32_t, 16> DuplicateNotes{};
  std::array<std::int32_t, 16> ChannelNotes{};
  std::array<std::int32_t, 16> MelodyTrackNotes{};
  // Note-ons per channel and key; the melody channel's lowest and highest
  // keys are read from it.
  std::array<std::array<float, 256>, 16> KeyHistogram{};

 private:
  class TrackReader;

  // A meta event's text, already cut at its first zero byte.
  void OnMetaText(std::int32_t track, std::int32_t tick, std::uint8_t type, const MetaData& text);
  // All of a note-on but the melody track's count.
  void CountNote(std::int32_t track, std::int32_t tick, std::uint8_t channel, std::uint8_t key);
  // Finds the duplicates among notes that arrived out of order.
  void MergeNotes();

  // Distinct note-ons as (track, tick, channel) keys. While keys arrive in
  // ascending (track, tick), as a track decoded to its end gives them, a
  // repeat is caught at once by the channels seen at the last tick; a key
  // out of order leaves the rest to a sort.
  std::vector<std::uint64_t> NoteKeys;
  bool NotesInOrder = true;
  std::uint64_t LastTrackTick = 0;
  std::uint16_t LastTickChannels = 0;
};

// A note-on's record as one number, ordered by track, then tick (its sign
// flipped, so that unsigned order is signed order), then channel.
inline std::uint64_t NoteKey(std::int32_t track, std::int32_t tick, std::uint8_t channel) {
  return (std::uint64_t{static_cast<std::uint16_t>(track)} << 40) |
         (std::uint64_t{static_cast<std::uint32_t>(tick) ^ 0x80000000u} << 8) | channel;
}

inline void CKarParser::CountNote(std::int32_t track, std::int32_t tick, std::uint8_t channel, std::uint8_t key) {
  const std::uint64_t note = NoteKey(track, tick, channel);
  const std::uint64_t track_tick = note >> 8;
  const auto bit = static_cast<std::uint16_t>(1u << channel);
  if (NotesInOrder && track_tick == LastTrackTick && (LastTickChannels & bit) != 0) {
    ++DuplicateNotes[channel];
  } else {
    if (track_tick != LastTrackTick) {
      NotesInOrder = NotesInOrder && track_tick > LastTrackTick;
      LastTrackTick = track_tick;
      LastTickChannels = 0;
    }
    LastTickChannels |= bit;
    NoteKeys.push_back(note);
  }
  ++ChannelNotes[channel];
  KeyHistogram[channel][key] += 1.0f;
}

}  // namespace lyrscan
