// The lyric lines of one parse and their layout into the lyrics text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lyrscan {

struct SyllableMark {
  std::int32_t TextLength = 0;  // length of the line's text just after the syllable
  std::int32_t Tick = 0;        // strictly increasing within a line
};

class CLyricLine {
 public:
  void AddSyllable(const std::string& text, std::int32_t tick);
  std::int32_t LastMarkTick() const { return Marks.empty() ? 0 : Marks.back().Tick; }

  bool Paragraph = false;
  std::int32_t StartTick = 0;
  std::string Text;
  std::vector<SyllableMark> Marks;
};

class CLyricDocument {
 public:
  explicit CLyricDocument(std::int32_t ticks_per_beat) : TicksPerBeat(ticks_per_beat) {}

  void AddLine(std::int32_t tick, bool paragraph);
  void AddSyllable(const std::string& text, std::int32_t tick);
  CLyricLine* LastLine() { return Lines.empty() ? nullptr : &Lines.back(); }

  // Lays the lines out and appends the lyrics text to `content`.
  void BuildContent(std::string& content);
  void Layout();
  void SortLines();
  static void AppendParagraph(std::string& content, const std::string& text);

  // Where a binary insertion puts `line` among `placed` (sorted by start
  // tick): after lines that start earlier or later, just before the last of
  // the lines that start at the same tick. SortLines gives the order these
  // insertions would build.
  static std::size_t FindLinePosition(std::span<const CLyricLine> placed, const CLyricLine& line);

  std::int32_t TicksPerBeat;
  std::vector<CLyricLine> Lines;
};

}  // namespace lyrscan
