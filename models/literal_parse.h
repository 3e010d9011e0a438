// The parse taken literally, step by step, as a model to check the fast
// parser against: every track stepped one event at a time in turn, each
// meta event's text copied with its zero byte, notes inserted into a sorted
// set as they come, syllables searched one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "parser/kar_parser.h"
#include "parser/lyric_document.h"
#include "parser/midi_file.h"

namespace lyrscan::model {

// Orders by tick, then channel, then track.
int CompareTimedEvents(const TimedEvent& a, const TimedEvent& b);

struct TimedEventSearch {
  bool Found = false;
  std::size_t Index = 0;  // the equal record, or the insertion point
};
// Search by halving over records sorted by CompareTimedEvents.
TimedEventSearch FindTimedEvent(std::span<const TimedEvent> sorted, const TimedEvent& record);

// Where a binary insertion puts `line` among `placed` (sorted by start
// tick): after the lines that start earlier, before those that start later,
// and just before the last of the lines that start at the same tick.
std::size_t FindLinePosition(std::span<const CLyricLine> placed, const CLyricLine& line);

// An event as the stepping decoder reports it.
struct SteppedEvent {
  bool meta = false;
  std::int32_t track = 0;
  std::int32_t tick = 0;
  std::uint8_t type = 0;     // meta type
  std::string data;          // meta data bytes, without the added zero byte
  std::uint8_t channel = 0;  // note-on
  std::uint8_t key = 0;

  friend bool operator==(const SteppedEvent&, const SteppedEvent&) = default;
};

// Every event of the file, stepping one event of each track in turn.
std::vector<SteppedEvent> StepEvents(CMidiFile& midi);

struct LiteralResult {
  bool ok = false;
  KarInfo info;
  std::string lyrics;
};
LiteralResult LiteralParse(std::span<const std::uint8_t> bytes);

}  // namespace lyrscan::model
