// Lyric lines, their layout and the lyrics text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "models/literal_parse.h"
#include "parser/lyric_document.h"

namespace lyrscan {
namespace {

// A syllable event as the karaoke text handling hands it over.
struct Event {
  std::int32_t tick;
  std::string text;
};

// Does the parser's part: a leading slash or backslash opens a line and is removed before the
// syllable is added. A lone "/" thus still adds an empty syllable, and a first event without a
// marker relies on AddSyllable to open the line.
CLyricDocument Feed(std::int32_t ticks_per_beat, const std::vector<Event>& events) {
  CLyricDocument document(ticks_per_beat);
  for (const Event& event : events) {
    std::string syllable = event.text;
    if (!syllable.empty() && (syllable[0] == '/' || syllable[0] == '\\')) {
      document.AddLine(event.tick);
      syllable.erase(0, 1);
    }
    document.AddSyllable(syllable, event.tick);
  }
  return document;
}

std::string Content(std::int32_t ticks_per_beat, const std::vector<Event>& events) {
  CLyricDocument document = Feed(ticks_per_beat, events);
  std::string content;
  document.BuildContent(content);
  return content;
}

std::vector<std::int32_t> StartTicks(const CLyricDocument& document) {
  std::vector<std::int32_t> ticks;
  for (const CLyricLine& line : document.Lines) ticks.push_back(line.StartTick);
  return ticks;
}

const std::vector<Event> kThreeLinesWithALongPause = {{1920, "\\Here "}, {2400, "we go"},   {2880, "/a"},
                                                      {3360, "gain"},    {16000, "\\The "}, {16480, "end"}};

TEST(LyricDocument, MovesStartsAddsAGapLineAndATrailingLine) {
  CLyricDocument document = Feed(480, kThreeLinesWithALongPause);
  ASSERT_EQ(document.Lines.size(), 3u);
  // Read this before BuildContent runs: that call adds lines to Lines, which can leave the
  // reference dangling.
  const CLyricLine& a = document.Lines[0];
  EXPECT_EQ(a.Text, "Here we go");
  ASSERT_EQ(a.Marks.size(), 2u);
  // The length of the line's text up to the end of this syllable: 5 after "Here ", 10 after "we
  // go".
  EXPECT_EQ(a.Marks[0].TextLength, 5);
  EXPECT_EQ(a.Marks[0].Tick, 1921);
  EXPECT_EQ(a.Marks[1].TextLength, 10);
  EXPECT_EQ(a.Marks[1].Tick, 2400);

  std::string content;
  document.BuildContent(content);
  // At 480 ticks a beat, the first start moves from 1920 to 480 and the last from 16000 to 12160,
  // eight beats (3840) early. The gap line at 11040 lies 16 beats after the mark at 3360, and the
  // trailing line at 20320 eight beats after the mark at 16480.
  EXPECT_EQ(StartTicks(document), (std::vector<std::int32_t>{480, 2880, 11040, 12160, 20320}));
  EXPECT_EQ(content, "Here we go\r\nagain\r\n\r\nThe end\r\n\r\n");
  EXPECT_EQ(content.size(), 32u);
}

TEST(LyricDocument, AShorterPauseGetsNoGapLine) {
  std::vector<Event> events = kThreeLinesWithALongPause;
  // The pause is now 14000 - 3360 = 10640 ticks, under the 24 beats (11520) that a gap line needs;
  // the original 12640 was over.
  events[4].tick = 14000;
  events[5].tick = 14480;
  CLyricDocument document = Feed(480, events);
  std::string content;
  document.BuildContent(content);
  EXPECT_EQ(document.Lines[2].StartTick, 10160);
  EXPECT_EQ(content, "Here we go\r\nagain\r\nThe end\r\n\r\n");
}

TEST(LyricDocument, WritesTheLyricsText) {
  struct Case {
    const char* name;
    std::int32_t ticks_per_beat;
    std::vector<Event> events;
    // Pauses run from the last mark, not the line start. In the 24-beat cases "a" at tick 0 has
    // its mark at 1, so 241 gives 240 ticks, exactly 24 beats of 10, and 242 gives one more. With
    // zero ticks per beat the limit is 0, so each pause there gets a gap line.
    std::string content;
  };
  const Case cases[] = {
      {"no lines", 480, {}, ""},
      {"one line", 480, {{0, "la"}}, "la\r\n\r\n"},
      {"empty lines at the beginning add nothing", 480, {{0, "/"}, {10, "\\"}, {20, "/la"}}, "la\r\n\r\n"},
      {"an empty line in the middle is blank", 480, {{0, "la"}, {10, "/"}, {20, "/da"}}, "la\r\n\r\nda\r\n\r\n"},
      {"an empty last line gets no trailing line", 480, {{0, "la"}, {10, "/"}}, "la\r\n\r\n"},
      {"exactly 24 beats of pause: no gap line", 10, {{0, "a"}, {241, "/b"}}, "a\r\nb\r\n\r\n"},
      {"one tick more: a gap line", 10, {{0, "a"}, {242, "/b"}}, "a\r\n\r\nb\r\n\r\n"},
      {"equal start ticks: the first goes last",
       480,
       {{100, "\\A"}, {0, "\\B"}, {100, "\\C"}, {0, "\\D"}, {100, "\\E"}},
       "D\r\nB\r\nC\r\nE\r\nA\r\n\r\n"},
      {"a line starting earlier is written first", 480, {{5000, "late"}, {1000, "/early"}}, "early\r\nlate\r\n\r\n"},
      {"no ticks per beat: gap lines at the marks",
       0,
       {{0, "a"}, {100, "/b"}, {200, "/c"}},
       "a\r\n\r\nb\r\n\r\nc\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Content(c.ticks_per_beat, c.events), c.content);
  }
}

TEST(LyricDocument, MarkTicksStrictlyIncreaseWithinALine) {
  CLyricDocument document = Feed(480, {{100, "a"}, {100, "b"}, {50, "c"}, {500, "d"}, {500, "e"}});
  std::vector<std::int32_t> ticks;
  for (const SyllableMark& mark : document.Lines[0].Marks) ticks.push_back(mark.Tick);
  // Each mark is the larger of its own tick and the previous mark plus one, counting from the line
  // start: 100 becomes 101, the second 100 becomes 102, 50 becomes 103, while 500 stands and its
  // repeat becomes 501.
  EXPECT_EQ(ticks, (std::vector<std::int32_t>{101, 102, 103, 500, 501}));
  EXPECT_EQ(document.Lines[0].StartTick, 100);
  EXPECT_EQ(document.Lines[0].LastMarkTick(), 501);
}

TEST(LyricDocument, FirstLineStartsUpToEightBeatsEarlyButNotBeforeOneBeat) {
  struct Case {
    std::int32_t first_syllable;
    std::int32_t start;
  };
  // 5000 - 3840 gives 1160; 4000 - 3840 would give 160 and is held at one beat, 480. A syllable at
  // 100 is already before that beat and keeps its start.
  for (const Case c : {Case{100, 100}, Case{480, 480}, Case{481, 480}, Case{4000, 480}, Case{5000, 1160}}) {
    CLyricDocument document = Feed(480, {{c.first_syllable, "la"}});
    document.Layout();
    EXPECT_EQ(document.Lines[0].StartTick, c.start) << c.first_syllable;
  }
}

TEST(LyricDocument, TicksPerBeatZeroLeavesStartsAndPutsTheTrailingLineAtTheLastMark) {
  CLyricDocument document = Feed(0, {{50, "a"}, {60, "/b"}});
  document.Layout();
  // The marks fall at 51 and 61, one tick after their lines start, and the gap and trailing lines
  // land on them.
  EXPECT_EQ(StartTicks(document), (std::vector<std::int32_t>{50, 51, 60, 61}));
}

TEST(LyricDocument, SortLinesGivesTheOrderOfBinaryInsertion) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    CLyricDocument document(480);
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      // Six possible ticks, from -2 to 3, for up to 39 lines make ties frequent. The cast comes
      // before the subtraction so that the result can be negative.
      document.AddLine(static_cast<std::int32_t>(random() % 6) - 2);
      // The number records the order of adding, which tells lines with equal ticks apart.
      document.Lines.back().Text = std::to_string(i);
    }
    std::vector<CLyricLine> inserted;
    for (const CLyricLine& line : document.Lines) {
      // Builds the reference order by inserting the lines one by one, while document.Lines is
      // still unsorted.
      inserted.insert(inserted.begin() + static_cast<std::ptrdiff_t>(model::FindLinePosition(inserted, line)), line);
    }
    document.SortLines();
    std::string expected, actual;
    for (const CLyricLine& line : inserted) expected += line.Text + ",";
    for (const CLyricLine& line : document.Lines) actual += line.Text + ",";
    ASSERT_EQ(actual, expected) << "round " << round;
  }
}

}  // namespace
}  // namespace lyrscan
