#include "parser/lyric_document.h"

#include <algorithm>

namespace lyrscan {

namespace {

// Ticks are signed 32-bit and wrap, as the file's delta times do.
std::int32_t AddTicks(std::int32_t tick, std::int64_t delta) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(tick) + static_cast<std::uint32_t>(delta));
}

}  // namespace

void CLyricLine::AddSyllable(std::string_view text, std::int32_t tick, std::size_t padding) {
  std::int32_t floor = 0;
  if (Marks.empty()) {
    StartTick = tick;
    floor = AddTicks(tick, 1);
  } else {
    floor = AddTicks(Marks.back().Tick, 1);
  }
  Text += text;
  Text.append(padding, '\xFF');
  Marks.push_back({static_cast<std::int32_t>(Text.size()), std::max(tick, floor)});
}

void CLyricDocument::AddLine(std::int32_t tick) {
  CLyricLine& line = Lines.emplace_back();
  line.StartTick = tick;
}

void CLyricDocument::AddSyllable(std::string_view text, std::int32_t tick, std::size_t padding) {
  if (Lines.empty()) AddLine(tick);
  CLyricLine& line = Lines.back();
  if (line.Marks.empty() && Lines.size() >= 2) {
    // Lines of a song are much alike: room for the last one's syllables
    // spares the growth steps of every line.
    const CLyricLine& previous = Lines[Lines.size() - 2];
    line.Text.reserve(previous.Text.size());
    line.Marks.reserve(previous.Marks.size());
  }
  line.AddSyllable(text, tick, padding);
}

void CLyricDocument::Layout() {
  const std::int64_t beat = TicksPerBeat;

  // A line starts up to 8 beats before its first syllable, but not before one
  // beat after the previous line's last syllable.
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    const std::int32_t previous = i == 0 ? 0 : Lines[i - 1].LastMarkTick();
    const std::int32_t start = Lines[i].StartTick;
    Lines[i].StartTick = std::max(AddTicks(start, -8 * beat), std::min(AddTicks(previous, beat), start));
  }

  // An empty line marks a pause of more than 16 beats between two lines.
  const std::size_t made = Lines.size();
  auto gap_after = [&](std::size_t i) { return AddTicks(Lines[i - 1].LastMarkTick(), 16 * beat); };
  std::size_t gaps = 0;
  for (std::size_t i = 1; i < made; ++i) gaps += gap_after(i) < Lines[i].StartTick ? 1 : 0;
  Lines.reserve(made + gaps + 1);
  for (std::size_t i = 1; i < made; ++i) {
    const std::int32_t gap = gap_after(i);
    if (gap < Lines[i].StartTick) {
      AddLine(gap);
    }
  }

  SortLines();

  if (const CLyricLine* last = LastLine(); last != nullptr && !last->Text.empty()) {
    AddLine(AddTicks(last->LastMarkTick(), 8 * beat));
  }
}

void CLyricDocument::SortLines() {
  // A binary insertion that puts a line just before the last line of its
  // start tick leaves the lines of one tick in their order, except that the
  // first of them ends up last. A stable sort and one rotation per tick give
  // the same order without quadratic moves. The sort runs on (start, place)
  // keys, so each line record is moved once.
  std::vector<std::uint64_t> order(Lines.size());
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    order[i] = (std::uint64_t{static_cast<std::uint32_t>(Lines[i].StartTick) ^ 0x80000000u} << 32) | i;
  }
  if (!std::is_sorted(order.begin(), order.end())) std::sort(order.begin(), order.end());
  const auto start_of = [](std::uint64_t key) { return key >> 32; };
  for (std::size_t first = 0; first < order.size();) {
    std::size_t last = first + 1;
    while (last < order.size() && start_of(order[last]) == start_of(order[first])) ++last;
    if (last - first > 1) std::rotate(order.begin() + first, order.begin() + first + 1, order.begin() + last);
    first = last;
  }
  // Line i takes the line at place order[i]: cycle by cycle, in place.
  for (std::uint64_t& key : order) key &= 0xFFFFFFFFu;
  constexpr std::uint64_t kPlaced = std::uint64_t{1} << 63;
  const auto place = [&](std::size_t i) { return static_cast<std::size_t>(order[i] & 0xFFFFFFFFu); };
  for (std::size_t i = 0; i < order.size(); ++i) {
    if ((order[i] & kPlaced) != 0 || place(i) == i) continue;
    CLyricLine held = std::move(Lines[i]);
    std::size_t j = i;
    for (;;) {
      const std::size_t from = place(j);
      order[j] |= kPlaced;
      if (from == i) {
        Lines[j] = std::move(held);
        break;
      }
      Lines[j] = std::move(Lines[from]);
      j = from;
    }
  }
}

void CLyricDocument::AppendParagraph(std::string& content, const std::string& text) {
  content += text;
  if (!content.empty()) content += "\r\n";
}

void CLyricDocument::BuildContent(std::string& content) {
  Layout();
  std::size_t size = content.size();
  for (const CLyricLine& line : Lines) size += line.Text.size() + 2;
  content.reserve(size);
  for (const CLyricLine& line : Lines) AppendParagraph(content, line.Text);
}

}  // namespace lyrscan
