// Cut-off and irregular input: every prefix of multi-track songs parses from
// a heap block of exactly its size, and the promises of the lyric lines and
// the melody key range hold over thousands of generated songs.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "parser/kar_parser.h"
#include "tests/song_parse.h"
#include "tools/song_generator.h"

namespace lyrscan {
namespace {

using songs::Bytes;
using testing::Parsed;

// The first `size` bytes of `bytes` in a heap block of exactly that size,
// parsed through a handle and straight from the block: a read past the end
// of the input leaves the allocation, and the sanitizer stops the test there.
Parsed ParsePrefix(const Bytes& bytes, std::size_t size) {
  const auto block = std::make_unique<std::uint8_t[]>(size);
  std::copy_n(bytes.begin(), size, block.get());
  Parsed parsed;
  HANDLE file = CreateMemoryFile(block.get(), size);
  parsed.ok = ParseKarFile(&file, parsed.lyrics, parsed.info);
  CloseHandle(file);
  EXPECT_EQ(testing::ParseBuffer({block.get(), size}), parsed) << "prefix of " << size << " bytes";
  EXPECT_EQ(testing::ParseLiterally({block.get(), size}), parsed) << "prefix of " << size << " bytes";
  return parsed;
}

bool EndsAsLyricsDo(const std::string& lyrics) {
  return lyrics.empty() || (lyrics.size() >= 4 && lyrics.compare(lyrics.size() - 4, 4, "\r\n\r\n") == 0);
}

TEST(HostileInput, EveryPrefixOfAMultiTrackSongGivesARecord) {
  const std::vector<Bytes> whole_songs = {
      songs::GenerateSong({.tracks = 4, .notes = 80, .syllables = 40, .syllables_per_line = 5}),
      songs::GenerateSong({.tracks = 16, .notes = 120, .syllables = 30, .seed = 7, .controls_per_note = 1}),
      songs::ScrambledSong(11),  // lyrics on several tracks, steps back in time
      songs::ManyTracksSong(40),
  };
  for (const Bytes& song : whole_songs) {
    const Parsed whole = ParsePrefix(song, song.size());
    ASSERT_TRUE(whole.ok);
    // Once a prefix holds the tags whole, every longer one reads them alike:
    // the run of prefixes that agree with the whole file starts early.
    std::size_t karaoke_from = song.size();
    std::size_t title_from = song.size();
    for (std::size_t size = song.size(); size-- > 0;) {
      const Parsed parsed = ParsePrefix(song, size);
      // Only the 8 bytes of tag and header length decide whether it parses.
      ASSERT_EQ(parsed.ok, size >= 8) << "prefix of " << size << " bytes";
      ASSERT_TRUE(EndsAsLyricsDo(parsed.lyrics)) << "prefix of " << size << " bytes";
      ASSERT_GE(parsed.info.MelodyChannel, -1);
      ASSERT_LE(parsed.info.MelodyChannel, 15);
      if (parsed.info.IsKaraoke == whole.info.IsKaraoke && karaoke_from == size + 1) karaoke_from = size;
      if (parsed.info.Title == whole.info.Title && title_from == size + 1) title_from = size;
    }
    EXPECT_LT(std::max(karaoke_from, title_from), song.size() / 2) << "the tags stand at the start";
  }
}

// The parse's own stages, run by hand so that the lyric document and the
// note statistics can be looked at before they are released.
struct Stages {
  std::unique_ptr<CKarParser> parser;
  std::string content;
};

Stages RunStages(const Bytes& song) {
  Stages stages;
  std::string unused;
  HRESULT skip = E_FAIL;  // a parser that runs no stage: every field at its start value
  stages.parser = std::make_unique<CKarParser>(std::span<const std::uint8_t>{}, unused, skip);
  HRESULT result = S_OK;
  CMidiFile midi(song, result);
  EXPECT_EQ(result, S_OK);
  stages.parser->Document = std::make_unique<CLyricDocument>(midi.Division);
  stages.parser->ReadEvents(midi);
  return stages;
}

TEST(HostileInput, LyricLinesKeepTheirMarksInOrderAndTheContentEndsRight) {
  for (const Bytes& song : testing::ManySongs()) {
    Stages stages = RunStages(song);
    CLyricDocument& document = *stages.parser->Document;
    bool any_text = false;
    for (const CLyricLine& line : document.Lines) {
      ASSERT_FALSE(line.Marks.empty()) << "a line is made only with a syllable";
      for (std::size_t i = 1; i < line.Marks.size(); ++i) {
        ASSERT_GT(line.Marks[i].Tick, line.Marks[i - 1].Tick);
        ASSERT_GE(line.Marks[i].TextLength, line.Marks[i - 1].TextLength);
      }
      ASSERT_EQ(line.Marks.back().TextLength, static_cast<std::int32_t>(line.Text.size()));
      any_text = any_text || !line.Text.empty();
    }
    document.BuildContent(stages.content);
    ASSERT_EQ(stages.content.empty(), !any_text);
    ASSERT_TRUE(EndsAsLyricsDo(stages.content));
    // The stages run by hand are those of the parse.
    ASSERT_EQ(stages.content, testing::ParseBytes(song).lyrics);
  }
}

TEST(HostileInput, TheMelodyKeyRangeIsOrderedWheneverAKeyIsCommon) {
  int ordered = 0;
  for (const Bytes& song : testing::ManySongs()) {
    const Parsed parsed = testing::ParseBytes(song);
    ASSERT_TRUE(parsed.ok);
    const KarInfo& info = parsed.info;
    if (info.MelodyChannel < 0) continue;
    // The same shares the analysis computes, from the counts of the stages.
    const Stages stages = RunStages(song);
    const auto channel = static_cast<std::size_t>(info.MelodyChannel);
    const auto notes = static_cast<float>(stages.parser->ChannelNotes[channel]);
    const auto& counts = stages.parser->KeyHistogram[channel];
    // Key 255 (a note-on cut off before its key) is never the low key, so
    // only a common key below it orders the range.
    const bool common = std::any_of(counts.begin(), counts.end() - 1,
                                    [&](float count) { return static_cast<double>(count / notes) >= 0.05; });
    if (!common) continue;
    EXPECT_LE(info.MinKey, info.CommonLowKey);
    EXPECT_LE(info.CommonLowKey, info.CommonHighKey);
    EXPECT_LE(info.CommonHighKey, info.MaxKey);
    ++ordered;
  }
  EXPECT_GT(ordered, 1000) << "most songs have a melody channel with a common key";
}

}  // namespace
}  // namespace lyrscan
