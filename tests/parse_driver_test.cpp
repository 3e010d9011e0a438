// ParseKarFile: the record and lyrics of whole files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/song_parse.h"
#include "tools/song_generator.h"

namespace lyrscan {
namespace {

using songs::Bytes;
using songs::MidiBuilder;
using testing::ParseBytes;
using testing::Parsed;

// Runs whole files through ParseKarFile and ParseKarBuffer and compares everything they hand back:
// the return value, the lyrics and the KarInfo record. Untouched fills the outputs with marks
// beforehand, so a test can tell what a parse has written and what it left alone. The first tests
// pin down single rules and one complete song. The later ones expect the same result from a
// handle, from memory and from the literal steps, over generated, extreme and, where available,
// real songs.
Parsed Untouched() {
  Parsed start;
  start.lyrics = "keep";
  start.info.Title = "keep";
  start.info.MelodyChannel = 7;
  return start;
}

TEST(ParseKarFile, LeavesInfoAndLyricsAsTheyWereWhenTheFileIsNoMidiFile) {
  // No bytes at all, a header whose declared length is 5, and plain text.
  for (const Bytes& bytes :
       {Bytes{}, Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 5, 0, 0, 0, 0, 0, 0}, Bytes{'h', 'e', 'l', 'l', 'o', '\n'}}) {
    const Parsed parsed = ParseBytes(bytes, Untouched());
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.lyrics, "keep");
    EXPECT_EQ(parsed.info, Untouched().info);
  }
}

TEST(ParseKarFile, AFailedReadLeavesThemToo) {
  Parsed parsed = Untouched();
  // The handle fails at the first use; the result is a plain false, with no exception reaching the
  // caller.
  HANDLE broken = INVALID_HANDLE_VALUE;
  EXPECT_FALSE(ParseKarFile(&broken, parsed.lyrics, parsed.info));
  EXPECT_EQ(parsed.lyrics, "keep");
  EXPECT_EQ(parsed.info, Untouched().info);
}

TEST(ParseKarFile, AFileWithoutTracksGivesTheInitialRecord) {
  const Parsed parsed = ParseBytes(MidiBuilder(480).Build(), Untouched());
  EXPECT_TRUE(parsed.ok);
  // The record is replaced as a whole, so the title and channel set beforehand are gone, whereas
  // lyrics are added to what the string already holds.
  EXPECT_EQ(parsed.info, KarInfo{});
  EXPECT_EQ(parsed.lyrics, "keep") << "an empty document adds nothing";
}

TEST(ParseKarFile, PlainMidiIsReadButIsNoKaraoke) {
  songs::SongShape shape;
  shape.karaoke = false;
  const Parsed parsed = ParseBytes(songs::GenerateSong(shape));
  EXPECT_TRUE(parsed.ok);
  EXPECT_FALSE(parsed.info.IsKaraoke);
  EXPECT_EQ(parsed.lyrics, "");
  EXPECT_EQ(parsed.info.MelodyChannel, -1);
}

TEST(ParseKarFile, CharsetFollowsTheLanguage) {
  struct Case {
    const char* tag;
    std::uint8_t charset;
  };
  // Only the exact code RUS, in upper or lower case, gives 204. A longer or shorter word that
  // begins the same way gets 1, like any other language here.
  for (const Case c :
       {Case{"@LRUS", 204}, Case{"@Lrus", 204}, Case{"@LRUSSIAN", 1}, Case{"@LRU", 1}, Case{"@LENG", 1}}) {
    MidiBuilder midi(480);
    midi.AddTrack().Text(0, c.tag);
    EXPECT_EQ(ParseBytes(midi.Build()).info.Charset, c.charset) << c.tag;
  }
}

TEST(ParseKarFile, NoMelodyWithoutNotesOrWithoutSyllables) {
  MidiBuilder words_only(480);
  words_only.AddTrack().Text(0, "@TSong").Text(0, "la").Text(10, "la");
  MidiBuilder notes_only(480);
  notes_only.AddTrack().Text(0, "@TSong");
  notes_only.AddTrack().Name(0, "Melody").NoteOn(0, 1, 60).NoteOn(10, 1, 62);
  // The first file has two syllables and no note; the second has a named melody track with two
  // notes, but its only text is a tag, which is no syllable. Both are karaoke through the title
  // tag, and their key range stays 0.
  for (const Bytes& bytes : {words_only.Build(), notes_only.Build()}) {
    const Parsed parsed = ParseBytes(bytes);
    EXPECT_TRUE(parsed.info.IsKaraoke);
    EXPECT_EQ(parsed.info.MelodyChannel, -1);
    EXPECT_EQ(parsed.info.MinKey, 0);
    EXPECT_EQ(parsed.info.MaxKey, 0);
    EXPECT_EQ(parsed.info.CommonLowKey, 0);
    EXPECT_EQ(parsed.info.CommonHighKey, 0);
  }
}

TEST(ParseKarFile, ReadsAWholeSong) {
  MidiBuilder midi(96);
  // The first @T text becomes the title and the second the author, and the language code is stored
  // in upper case. The syllables fall on ticks 96, 192, 288 and 384.
  midi.AddTrack()
      .Name(0, "Words")
      .Text(0, "@KMIDI KARAOKE FILE")
      .Text(0, "@Leng")
      .Text(0, "@TMorning Song")
      .Text(0, "@TA. Writer")
      .Text(96, "\\Good ")
      .Text(96, "mor")
      .Text(96, "ning")
      .Text(96, "/sun")
      .EndOfTrack();
  // The name does not mark this track as the melody, so channel 2 has to win by its notes: they
  // hit all four syllables, even though each is sent twice. Channel 5 plays at 100, 200 and 300
  // and hits none.
  auto& melody = midi.AddTrack().Name(0, "Accompaniment");
  for (std::uint32_t delta : {96u, 96u, 96u, 96u}) melody.NoteOn(delta, 2, 67).NoteOn(0, 2, 67);
  midi.AddTrack().NoteOn(100, 5, 40).NoteOn(100, 5, 41).NoteOn(100, 5, 42);
  const Parsed parsed = ParseBytes(midi.Build());
  ASSERT_TRUE(parsed.ok);
  KarInfo expected;
  expected.IsKaraoke = true;
  expected.Language = "ENG";
  expected.Title = "Morning Song";
  expected.Author = "A. Writer";
  expected.MelodyChannel = 2;
  expected.MinKey = expected.MaxKey = expected.CommonLowKey = expected.CommonHighKey = 67;
  EXPECT_EQ(parsed.info, expected);
  // The backslash before the first syllable adds no blank line, the slash starts a new line, and
  // the end of the song adds two line breaks.
  EXPECT_EQ(parsed.lyrics, "Good morning\r\nsun\r\n\r\n");
}

TEST(ParseKarBuffer, GivesWhatParseKarFileGives) {
  std::vector<Bytes> inputs;
  for (songs::NamedSong& seed : songs::SeedSongs()) inputs.push_back(std::move(seed.bytes));
  for (std::uint32_t seed = 1; seed <= 50; ++seed) inputs.push_back(songs::ScrambledSong(seed));
  for (const Bytes& bytes : inputs) {
    // Both parses start from the marked outputs, so they must also agree on what they leave
    // unwritten.
    EXPECT_EQ(testing::ParseBuffer(bytes, Untouched()), ParseBytes(bytes, Untouched())) << bytes.size() << " bytes";
  }
}

// The fast paths (each track decoded to its end, the meta events replayed
// in stepping order, duplicates caught as notes arrive, syllable ticks in a
// hash set) against the literal steps.
TEST(ParseKarBuffer, GivesWhatTheLiteralStepsGive) {
  std::vector<Bytes> inputs = testing::ManySongs();
  for (songs::NamedSong& seed : songs::SeedSongs()) inputs.push_back(std::move(seed.bytes));
  // Songs with extreme shapes, in sizes that the step-by-step model can still get through. The
  // huge meta event comes twice, the second time with an explicit length argument.
  const Bytes hostile[] = {
      songs::BackwardTicksSong(3000),
      songs::ManySyllablesSong(3000),
      songs::ManyLinesOneTickSong(3000),
      songs::HugeDeclaredBodySong(4096),
      songs::HugeMetaEventSong(4096),
      songs::ManyTracksSong(3000),
      songs::HugeMetaEventSong(4096, 0xFFFFFFFFu),
  };
  inputs.insert(inputs.end(), std::begin(hostile), std::end(hostile));
  // Adds nothing when no corpus is set, so the comparison still runs on the generated songs.
  for (const std::filesystem::path& path : testing::CorpusFiles()) inputs.push_back(testing::SlurpBytes(path));
  for (const Bytes& bytes : inputs) {
    // Stops at the first difference; the size in the message helps to find the input.
    ASSERT_EQ(testing::ParseBuffer(bytes), testing::ParseLiterally(bytes)) << bytes.size() << " bytes";
  }
}

TEST(ParseKarBuffer, GivesWhatParseKarFileGivesOnRealSongs) {
  const std::vector<std::filesystem::path> files = testing::CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "LYRSCAN_CORPUS is not set";
  for (const std::filesystem::path& path : files) {
    Parsed from_file;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    from_file.ok = ParseKarFile(&file, from_file.lyrics, from_file.info);
    // The test opened the handle and closes it itself; the parse only borrows it.
    CloseHandle(file);
    EXPECT_TRUE(from_file.ok) << path;
    EXPECT_EQ(testing::ParseBuffer(testing::SlurpBytes(path)), from_file) << path;
  }
}

}  // namespace
}  // namespace lyrscan
