// The karaoke MIDI parser: one call reads a Standard MIDI File from an open
// handle and gives the lyrics text and the song's record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "parser/lyric_document.h"
#include "parser/midi_file.h"
#include "platform/failure.h"
#include "platform/win32.h"

namespace lyrscan {

struct KarInfo {
  bool IsKaraoke = false;
  std::string Language;
  std::string Title;
  std::string Author;
  std::uint8_t Charset = 1;  // DEFAULT_CHARSET, or 204 (RUSSIAN_CHARSET) for "RUS"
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
// Failure(E_OUTOFMEMORY) to the caller. The handle is neither closed nor
// rewound.
bool ParseKarFile(HANDLE* file, std::string& lyrics, KarInfo& info);

// The same parse over a whole file's bytes in memory, with the same results
// and contract; nothing is copied out of `bytes`.
bool ParseKarBuffer(std::span<const std::uint8_t> bytes, std::string& lyrics, KarInfo& info);

// The time stamp of one note-on.
struct TimedEvent {
  std::int32_t Track = 0;
  std::int32_t Tick = 0;
  std::uint8_t Channel = 0;
};

// Orders by tick, then channel, then track.
int CompareTimedEvents(const TimedEvent& a, const TimedEvent& b);

struct TimedEventSearch {
  bool Found = false;
  std::size_t Index = 0;  // the equal record, or the insertion point
};
TimedEventSearch FindTimedEvent(std::span<const TimedEvent> sorted, const TimedEvent& record);

class CKarParser final : public IMidiEventHandler {
 public:
  // Runs the whole parse; `result` is S_OK on entry and receives the failure
  // code of a step that fails.
  CKarParser(std::span<const std::uint8_t> file, std::string& lyrics, HRESULT& result);

  void OnMetaEvent(std::int32_t track, std::int32_t tick, std::uint8_t type, const char* text,
                   std::int32_t length) override;
  void OnTag(std::int32_t track, char letter, const char* text);
  // `track` is a track's index, below 65536 as the header's count is.
  void OnNoteOn(std::int32_t track, std::int32_t tick, std::uint8_t channel, std::uint8_t key) override;

  std::int32_t ChooseMelodyChannel(std::int32_t max_tolerance);
  bool HasLyricNear(std::int32_t tick, std::int32_t tolerance);
  void ComputeKeyRange();

  KarInfo Info;
  std::int32_t LyricTrack = -1;
  std::unique_ptr<CLyricDocument> Document;
  std::vector<std::int32_t> LyricTicks;
  std::vector<TimedEvent> Notes;  // sorted and distinct; filled by the melody stage
  std::int32_t MelodyTrack = -1;
  std::array<std::int32_t, 16> DuplicateNotes{};
  std::array<std::int32_t, 16> ChannelNotes{};
  std::array<std::int32_t, 16> MelodyTrackNotes{};
  std::array<std::array<float, 256>, 16> KeyHistogram{};
  std::array<std::uint8_t, 16> MinKeys;
  std::array<std::uint8_t, 16> MaxKeys{};

 private:
  // Note-ons are collected as packed keys and sorted once: the sorted,
  // duplicate-free `Notes` and the duplicate counts are those that inserting
  // each record in turn would give, at n log n instead of n squared.
  void SortNotes();

  // LyricTicks sorted, for lookups by halving; rebuilt when LyricTicks grew.
  std::vector<std::int32_t> SortedLyricTicks;
  std::vector<std::uint64_t> NewNotes;  // note-ons not yet in `Notes`
};

}  // namespace lyrscan
