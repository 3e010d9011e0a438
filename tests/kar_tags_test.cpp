// Karaoke text events and tags.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/song_parse.h"

namespace lyrscan {
namespace {

using songs::Bytes;
using songs::MidiBuilder;

// Hands meta events straight to a parser, with no MIDI file behind them, so a test can look at the
// parser's state between two events.
class TagParser : public ::testing::Test {
 protected:
  TagParser() { Reset(); }

  // Drops all state of the previous parser, such as its karaoke flag and lyric track. A reference
  // taken from *parser_ earlier is dangling afterwards.
  void Reset() { parser_ = testing::ParserWithoutSong(); }

  // The type is the Standard MIDI File number: 1 text, 3 track name, 5 lyric, 6 marker.
  void Meta(std::int32_t track, std::int32_t tick, std::uint8_t type, const std::string& text) {
    parser_->OnMetaEvent(track, tick, type, MetaData{text, 0});
  }
  void Text(std::int32_t track, std::int32_t tick, const std::string& text) { Meta(track, tick, 1, text); }

  std::vector<std::string> LineTexts() const {
    std::vector<std::string> texts;
    for (const CLyricLine& line : parser_->Document->Lines) texts.push_back(line.Text);
    return texts;
  }

  std::unique_ptr<CKarParser> parser_;
};

TEST_F(TagParser, TagsFixTheTracksAndGateTheSyllablesEventByEvent) {
  CKarParser& p = *parser_;
  Meta(1, 0, 3, "Words");
  Meta(2, 0, 3, "Melody");
  EXPECT_EQ(p.MelodyTrack, 2);
  Text(1, 0, "Hi");
  EXPECT_TRUE(p.LyricTicks.empty()) << "dropped: not yet karaoke";
  Text(1, 0, "@KMIDI KARAOKE FILE");
  EXPECT_TRUE(p.Info.IsKaraoke);
  // The @K tag marks the song as karaoke but picks no track. While this is -1, text from any track
  // counts, which is why "la" on track 2 is taken next.
  EXPECT_EQ(p.LyricTrack, -1);
  Text(2, 0, "la");
  EXPECT_EQ(LineTexts(), (std::vector<std::string>{"la"}));
  EXPECT_EQ(p.LyricTicks, (std::vector<std::int32_t>{0}));
  Text(1, 0, "@Leng");
  EXPECT_EQ(p.LyricTrack, 1);
  EXPECT_EQ(p.Info.Language, "ENG");
  Text(1, 0, "@T");
  // A tag without text does not use up the title, so the next @T still sets it.
  EXPECT_EQ(p.Info.Title, "");
  Text(1, 0, "@TMorning Song");
  Text(1, 0, "@tA. Writer");
  Text(1, 0, "@TExtra");
  EXPECT_EQ(p.Info.Title, "Morning Song");
  EXPECT_EQ(p.Info.Author, "A. Writer");
  Text(2, 96, "la");
  EXPECT_EQ(p.LyricTicks.size(), 1u) << "track 2 is not the lyric track";
  Text(1, 1920, "\\Here ");
  Text(1, 2400, "we go");
  Text(1, 2880, "/");
  Text(1, 3000, "@V1");

  EXPECT_EQ(LineTexts(), (std::vector<std::string>{"la", "Here we go", ""}));
  const auto& lines = p.Document->Lines;
  EXPECT_EQ(lines[1].StartTick, 1920);
  EXPECT_EQ(lines[2].StartTick, 2880);
  EXPECT_EQ(lines[2].Marks.size(), 1u) << "an empty syllable still makes a mark";
  // One tick for each accepted syllable, the empty one at 2880 included. The text at 96 came from
  // the wrong track and the tag at 3000 is no syllable, so neither appears.
  EXPECT_EQ(p.LyricTicks, (std::vector<std::int32_t>{0, 1920, 2400, 2880}));
}

TEST_F(TagParser, TagsByLetter) {
  struct Case {
    const char* text;
    // For @K the words MIDI KARAOKE FILE must appear in capitals, anywhere in the text, while the
    // tag letter itself may have either case.
    bool karaoke;
    std::int32_t lyric_track;
    const char* language;
  };
  const Case cases[] = {
      {"@", false, -1, ""},
      {"@K", false, -1, ""},
      {"@Kmidi karaoke file", false, -1, ""},
      {"@kMIDI KARAOKE FILE", true, -1, ""},
      {"@KThis is a MIDI KARAOKE FILE!", true, -1, ""},
      {"@L", true, 4, ""},
      {"@lrus", true, 4, "RUS"},
      {"@T", true, 4, ""},
      {"@W", true, 4, ""},
      {"@Iinfo", false, -1, ""},
      {"@V0100", false, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Reset();
    // A planted value tells a tag that clears the language, as a bare @L does, from one that
    // leaves it alone.
    parser_->Info.Language = "OLD";
    Text(4, 0, c.text);
    EXPECT_EQ(parser_->Info.IsKaraoke, c.karaoke);
    EXPECT_EQ(parser_->LyricTrack, c.lyric_track);
    const bool language_tag = std::string(c.text).size() >= 2 && (c.text[1] == 'L' || c.text[1] == 'l');
    EXPECT_EQ(parser_->Info.Language, language_tag ? c.language : "OLD");
    EXPECT_TRUE(parser_->LyricTicks.empty()) << "tags never add a syllable";
  }
}

TEST_F(TagParser, TitleAndAuthorComeFromTheFirstTwoTagsWithText) {
  for (const char* text : {"@T", "@TA", "@T", "@TB", "@TC"}) Text(0, 0, text);
  EXPECT_EQ(parser_->Info.Title, "A");
  EXPECT_EQ(parser_->Info.Author, "B");
}

// The byte 0xE7 has to become 0xC7, which ASCII upper-casing would not do. The literals are split
// because the letter a after \xE7 would count as another hex digit.
TEST_F(TagParser, LanguageIsUpperCasedInTheCodePageAndFollowsTheLastTag) {
  Text(0, 0, "@Leng");
  Text(0, 0,
       "@Lfran\xE7"
       "ais");
  EXPECT_EQ(parser_->Info.Language,
            "FRAN\xC7"
            "AIS");
}

TEST_F(TagParser, TheFirstLyricTagFixesTheLyricTrack) {
  Text(0, 0, "@KMIDI KARAOKE FILE");
  Text(2, 10, "early");
  Text(5, 20, "@Tsong");  // a track without syllables
  Text(2, 30, "late");
  Text(5, 40, "@Ttwo");
  Text(6, 50, "@Lrus");
  EXPECT_EQ(parser_->LyricTrack, 5);
  // "early" arrived while no lyric track was fixed and stays, although track 5 is chosen later;
  // "late" comes after that choice and is dropped.
  EXPECT_EQ(LineTexts(), (std::vector<std::string>{"early"}));
  EXPECT_EQ(parser_->LyricTicks, (std::vector<std::int32_t>{10}));
}

TEST_F(TagParser, OnlyTextEventsAreSyllables) {
  Text(0, 0, "@KMIDI KARAOKE FILE");
  Meta(0, 1, 5, "lyric");
  Meta(0, 2, 6, "marker");
  Meta(0, 3, 3, "name");
  Text(0, 4, "");
  // The explicit length 7 carries the zero byte into the string; the parser then has to cut the
  // text there itself.
  Text(0, 5, std::string("cut\0off", 7));
  Text(0, 6, " lead/ing\\");
  // A slash or backslash starts a line at the front of a text only; elsewhere it is kept as a
  // character. The empty text at tick 4 leaves no syllable.
  EXPECT_EQ(LineTexts(), (std::vector<std::string>{"cut lead/ing\\"}));
  EXPECT_EQ(parser_->LyricTicks, (std::vector<std::int32_t>{5, 6}));
}

TEST_F(TagParser, TheLastTrackNamedMelodyWins) {
  Meta(3, 0, 3, "MELODY");
  Meta(7, 0, 3, "mElOdY");
  Meta(8, 0, 3, "melody line");
  Text(9, 0, "melody");
  // The whole name has to match, in any case: "melody line" does not count, nor does a text event
  // saying "melody".
  EXPECT_EQ(parser_->MelodyTrack, 7);
}

TEST(KaraokeTags, ASyllableBeforeTheMarkIsLostForGood) {
  MidiBuilder midi(480);
  midi.AddTrack().Text(0, "lost").Text(0, "@KMIDI KARAOKE FILE").Text(10, "kept");
  const testing::Parsed parsed = testing::ParseBytes(midi.Build());
  EXPECT_TRUE(parsed.info.IsKaraoke);
  EXPECT_EQ(parsed.lyrics, "kept\r\n\r\n");
}

}  // namespace
}  // namespace lyrscan
