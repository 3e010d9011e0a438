// The melody channel and its key range.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <random>
#include <vector>

#include "models/literal_parse.h"
#include "tests/song_parse.h"

namespace lyrscan {
namespace {

using songs::MidiBuilder;

// Checks how CKarParser picks the melody channel and works out that channel's key range. The
// fixture skips file decoding: it writes syllable ticks straight into LyricTicks, reports notes
// through OnNoteOn and then asks ChooseMelodyChannel. Notes count for the named track only if
// MelodyTrack is set before they arrive, so the order of calls inside a test matters. Further
// down, duplicate handling is held against a plain sorted insertion, and one small song goes
// through the whole parse.
class Melody : public ::testing::Test {
 protected:
  void Syllables(std::initializer_list<std::int32_t> ticks) { parser_->LyricTicks.assign(ticks); }
  void SyllablesEvery(int count, std::int32_t step) {
    for (int i = 0; i < count; ++i) parser_->LyricTicks.push_back(i * step);
  }
  void Notes(std::int32_t track, std::uint8_t channel, std::initializer_list<std::int32_t> ticks,
             std::uint8_t key = 60) {
    for (const std::int32_t tick : ticks) parser_->OnNoteOn(track, tick, channel, key);
  }
  std::int32_t Choose() { return parser_->ChooseMelodyChannel(); }

  std::unique_ptr<CKarParser> parser_ = testing::ParserWithoutSong();
};

TEST_F(Melody, NoSyllablesNoChannelEvenWithANamedTrack) {
  parser_->MelodyTrack = 1;
  Notes(1, 4, {0, 10, 20});
  EXPECT_EQ(Choose(), -1);
}

TEST_F(Melody, TheNamedTrackDecidesAndTheLowestChannelWinsATie) {
  SyllablesEvery(4, 100);
  parser_->MelodyTrack = 2;
  // Both channels have ten notes on the named track and none on a syllable, so the note count
  // decides and the tie goes to 3.
  Notes(2, 5, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  Notes(2, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  Notes(0, 7, {0, 100, 200, 300});  // matches every syllable, but is not on the named track
  EXPECT_EQ(Choose(), 3);
}

TEST_F(Melody, DrumsOnlyByName) {
  SyllablesEvery(4, 100);
  Notes(0, 9, {0, 100, 200, 300});
  EXPECT_EQ(Choose(), -1) << "channel 9 never scores";
  parser_->MelodyTrack = 0;
  // The four notes above arrived before MelodyTrack was set; this one gives channel 9 its count on
  // the named track.
  Notes(0, 9, {400});
  EXPECT_EQ(Choose(), 9);
}

TEST_F(Melody, NotesBeforeTheTrackNameDoNotCount) {
  SyllablesEvery(2, 100);
  Notes(1, 2, {0, 100});
  parser_->MelodyTrack = 1;
  Notes(1, 4, {5});
  EXPECT_EQ(parser_->MelodyTrackNotes[2], 0);
  EXPECT_EQ(Choose(), 4);
}

TEST_F(Melody, DuplicatesAreNotesOfOneTrackTickAndChannel) {
  Notes(0, 1, {50, 50, 50});
  Notes(0, 2, {50});
  Notes(1, 2, {50});
  Syllables({50});
  Choose();
  // Kept are track 0 channel 1, track 0 channel 2 and track 1 channel 2, all at tick 50. The two
  // repeats go to DuplicateNotes, while ChannelNotes counts all three.
  EXPECT_EQ(parser_->Notes().size(), 3u);
  EXPECT_EQ(parser_->DuplicateNotes[1], 2);
  EXPECT_EQ(parser_->DuplicateNotes[2], 0);
  EXPECT_EQ(parser_->ChannelNotes[1], 3);
}

TEST_F(Melody, ScoresMatchesLessAQuarterOfMisses) {
  SyllablesEvery(10, 100);
  Notes(0, 4, {0, 100, 200, 300, 400, 500, 600, 700, 55, 155, 255, 355});  // 8 - 4/4 = 7
  Notes(1, 6, {0, 100, 200, 300, 400});                                    // 5 is not above half of 10
  EXPECT_EQ(Choose(), 4);
}

TEST_F(Melody, ManyNotesOnSyllablesCannotMakeUpForTooFewNotes) {
  SyllablesEvery(10, 100);
  // All five notes match, but 5 is exactly half of the 10 syllables and a channel has to be above
  // half.
  Notes(1, 6, {0, 100, 200, 300, 400});
  EXPECT_EQ(Choose(), -1);
}

TEST_F(Melody, DuplicatesWeighAChannelDown) {
  SyllablesEvery(8, 100);
  // Channel 1: score 6 and 6 duplicates, reduced to 6 / 3 = 2: weight 2.
  Notes(0, 1, {0, 100, 200, 300, 400, 500, 0, 100, 200, 300, 400, 500});
  // Channel 2: score 5, no duplicates: weight 5.
  Notes(0, 2, {0, 100, 200, 300, 400});
  // Both scores are above half of the 8 syllables, so the weights decide: without the reduction
  // channel 1 would win by 6 to 5.
  EXPECT_EQ(Choose(), 2);
}

TEST_F(Melody, KeyRangeOfTheChosenChannel) {
  struct Case {
    int on_60;
    int on_72;
    std::uint8_t common_high;
  };
  // Key 72 has one note in 20 (5%) in the first case and still counts as common; in the second it
  // has one in 21 (about 4.8%) and drops out. MinKey and MaxKey take in every key of the channel
  // either way.
  for (const Case c : {Case{19, 1, 72}, Case{20, 1, 60}}) {
    // Note counts build up in the parser, so each case needs a fresh one.
    parser_ = testing::ParserWithoutSong();
    SyllablesEvery(2, 100);
    parser_->MelodyTrack = 0;
    for (int i = 0; i < c.on_60; ++i) parser_->OnNoteOn(0, i, 3, 60);
    for (int i = 0; i < c.on_72; ++i) parser_->OnNoteOn(0, 1000 + i, 3, 72);
    parser_->OnNoteOn(1, 0, 5, 20);  // another channel's keys stay out
    parser_->Info.MelodyChannel = Choose();
    ASSERT_EQ(parser_->Info.MelodyChannel, 3);
    parser_->ComputeKeyRange();
    EXPECT_EQ(parser_->Info.MinKey, 60);
    EXPECT_EQ(parser_->Info.MaxKey, 72);
    EXPECT_EQ(parser_->Info.CommonLowKey, 60);
    EXPECT_EQ(parser_->Info.CommonHighKey, c.common_high) << c.on_60 << " on key 60";
  }
}

TEST_F(Melody, NotesAndDuplicatesAreThoseOfSortedInsertion) {
  std::mt19937 random(5);
  std::vector<TimedEvent> inserted;
  std::array<std::int32_t, 16> duplicates{};
  for (int i = 0; i < 3000; ++i) {
    // Four tracks, 200 ticks and 16 channels make 12800 combinations, few enough for 3000 notes to
    // repeat some. Every seventh tick is moved far below zero to try the ordering on large
    // negative values.
    const TimedEvent note{static_cast<std::int32_t>(random() % 4) * 300,
                          static_cast<std::int32_t>(random() % 200) - 100 + (i % 7 == 0 ? INT32_MIN / 2 : 0),
                          static_cast<std::uint8_t>(random() % 16)};
    parser_->OnNoteOn(note.Track, note.Tick, note.Channel, 60);
    // Inserting at the search's index keeps the vector sorted, which the next search relies on.
    const model::TimedEventSearch search = model::FindTimedEvent(inserted, note);
    if (search.Found) {
      ++duplicates[note.Channel];
    } else {
      inserted.insert(inserted.begin() + static_cast<std::ptrdiff_t>(search.Index), note);
    }
  }
  Syllables({0});
  Choose();
  std::vector<TimedEvent> notes = parser_->Notes();
  // The order in which the parser holds its notes is not part of the check, so a copy is sorted
  // first.
  std::sort(notes.begin(), notes.end(),
            [](const TimedEvent& a, const TimedEvent& b) { return model::CompareTimedEvents(a, b) < 0; });
  ASSERT_EQ(notes.size(), inserted.size());
  for (std::size_t i = 0; i < inserted.size(); ++i) {
    ASSERT_EQ(model::CompareTimedEvents(notes[i], inserted[i]), 0) << i;
  }
  EXPECT_EQ(parser_->DuplicateNotes, duplicates);
}

TEST(MelodyOfAFile, ACutOffKeyCountsAs255) {
  MidiBuilder midi(96);
  midi.AddTrack().Text(0, "@KMIDI KARAOKE FILE").Text(0, "@Tcut").Text(0, "la");
  // A delta time of 0 and a note-on status for channel 2, with the body ending before the key. The
  // note shares track, tick and channel with the one before it, yet its key still enters the
  // range.
  midi.AddTrack().Name(0, "melody").NoteOn(0, 2, 64).Raw({0x00, 0x92});
  const testing::Parsed parsed = testing::ParseBytes(midi.Build());
  EXPECT_EQ(parsed.info.MelodyChannel, 2);
  EXPECT_EQ(parsed.info.MinKey, 64);
  EXPECT_EQ(parsed.info.MaxKey, 255);
}

TEST(TimedEvents, OrderAndSearchByHalving) {
  // The tick decides first, then the channel, then the track: track 2 on channel 0 comes before
  // track 1 on channel 3.
  const std::vector<TimedEvent> sorted = {{0, 10, 0}, {2, 10, 0}, {1, 10, 3}, {0, 20, 1}};
  for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
    EXPECT_LT(model::CompareTimedEvents(sorted[i], sorted[i + 1]), 0);
    EXPECT_GT(model::CompareTimedEvents(sorted[i + 1], sorted[i]), 0);
  }
  struct Case {
    TimedEvent record;
    bool found;
    std::size_t index;
  };
  // A record that is not found gets the index where it would be inserted: 1 between two
  // neighbours, 0 before the first, 4 after the last.
  for (const Case c : {Case{{2, 10, 0}, true, 1}, Case{{1, 10, 0}, false, 1}, Case{{0, 5, 9}, false, 0},
                       Case{{0, 20, 1}, true, 3}, Case{{0, 30, 0}, false, 4}}) {
    const model::TimedEventSearch search = model::FindTimedEvent(sorted, c.record);
    EXPECT_EQ(search.Found, c.found);
    EXPECT_EQ(search.Index, c.index);
  }
  EXPECT_EQ(model::FindTimedEvent({}, {0, 0, 0}).Index, 0u);
}

}  // namespace
}  // namespace lyrscan
