// The lyric lines of one parse and their layout into the lyrics text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lyrscan {

struct SyllableMark {
  std::int32_t TextLength = 0;  // length of the line's text just after the syllable
  std::int32_t Tick = 0;        // strictly increasing within a line
};

class CLyricLine {
 public:
  // Appends `text`, then `padding` bytes 0xFF (the rest of an event cut off
  // by the file's end).
  void AddSyllable(std::string_view text, std::int32_t tick, std::size_t padding = 0);
  std::int32_t LastMarkTick() const { return Marks.empty() ? 0 : Marks.back().Tick; }

  std::int32_t StartTick = 0;
  std::string Text;
  std::vector<SyllableMark> Marks;
};

class CLyricDocument {
 public:
  explicit CLyricDocument(std::int32_t ticks_per_beat) : TicksPerBeat(ticks_per_beat) {}

  void AddLine(std::int32_t tick);
  void AddSyllable(std::string_view text, std::int32_t tick, std::size_t padding = 0);
  CLyricLine* LastLine() { return Lines.empty() ? nullptr : &Lines.back(); }

  // Lays the lines out and appends the lyrics text to `content`.
  void BuildContent(std::string& content);
  void Layout();
  // Orders the lines by start tick as inserting them one by one by halving
  // would: each line goes after the lines that start earlier and before
  // those that start later; among lines of one start tick, just before the
  // last of them placed so far, so the first of them ends up last.
  void SortLines();
  static void AppendParagraph(std::string& content, const std::string& text);

  std::int32_t TicksPerBeat;
  std::vector<CLyricLine> Lines;
};

}  // namespace lyrscan
