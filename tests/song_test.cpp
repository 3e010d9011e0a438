// The one song-reading path and the text rules under it: UTF-8, control
// characters, the code-page choice, names when the tags give none.
#include <gtest/gtest.h>

#include <string>

#include "song/decoded_song.h"
#include "song/song_reading.h"
#include "text/codepage.h"
#include "text/html_escape.h"
#include "text/utf8.h"
#include "tools/midi_builder.h"

namespace {

using lyrscan::CodePageChoice;
using lyrscan::LyricsFrom;
using lyrscan::NameFrom;
using lyrscan::songs::Bytes;
using lyrscan::songs::MidiBuilder;

TEST(Utf8, CleanTextMakesEveryFaultASpaceOrAReplacement) {
  const struct {
    const char* what;
    std::string text;
    std::string clean;
    bool valid;
  } cases[] = {
      {"text in any script", "Ёлочка — カラオケ 🎤\tok\n", "Ёлочка — カラオケ 🎤\tok\n", true},
      {"C0, DEL and C1 controls", std::string("a\0b\x1b\x7f", 5) + "\xC2\x85" + "c", "a b   c", true},
      {"a carriage return parts words", "cr\ronly", "cr only", true},
      {"a lone byte, a cut-off sequence", "A\xFF-Caf\xC3", "A\uFFFD-Caf\uFFFD", false},
      {"overlong, surrogate, past U+10FFFF", "\xC0\xBC|\xED\xA0\x80|\xF4\x90\x80\x80",
       "\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD\uFFFD", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lyrscan::CleanText(c.text), c.clean) << c.what;
    EXPECT_EQ(lyrscan::IsValidUtf8(c.text), c.valid) << c.what;
  }
}

TEST(Utf8, HtmlEscapingFollowsTheSameRules) {
  std::string html;
  lyrscan::AppendHtmlEscaped(html, "<a href='x'>&\"\x01\xFF\xC2\x9B");
  EXPECT_EQ(html, "&lt;a href=&#39;x&#39;&gt;&amp;&quot; \uFFFD ");
}

TEST(Utf8, TrimBlanksTakesBlanksAndLineBreaksAtBothEnds) {
  EXPECT_EQ(lyrscan::TrimBlanks(" \t Lonely\r\n"), "Lonely");
  EXPECT_EQ(lyrscan::TrimBlanks("Two  words"), "Two  words");
  EXPECT_EQ(lyrscan::TrimBlanks(" \r\n "), "");
}

TEST(CodePagePolicy, EachRuleChoosesAsItSays) {
  const lyrscan::NarrowSongText russian{true, "\xCA\xE0", "", ""};
  const lyrscan::NarrowSongText untagged_cyrillic{false, "\xCA\xE0\xEB\xE8\xED\xEA\xE0", "",
                                                  "\xCA\xE0\xEB\xE8\xED\xEA\xE0, \xEA\xE0\xEB\xE8\xED\xEA\xE0 "
                                                  "\xEC\xEE\xFF! \xD1\xE0\xE4 \xE7\xE5\xEB\xE5\xED\xFB\xE9"};
  const lyrscan::NarrowSongText utf8{false, "Caf\xC3\xA9", "", ""};
  const struct {
    const char* what;
    CodePageChoice choice;
    lyrscan::NarrowSongText song;
    unsigned code_page;
  } cases[] = {
      {"by language, Russian", {}, russian, 1251},
      {"by language, anything else", {}, untagged_cyrillic, 1252},
      {"detect, tagged Russian", {CodePageChoice::Rule::kDetect}, russian, 1251},
      {"detect, valid UTF-8", {CodePageChoice::Rule::kDetect}, utf8, 65001},
      {"detect, untagged Cyrillic", {CodePageChoice::Rule::kDetect}, untagged_cyrillic, 1251},
      {"detect, plain ASCII", {CodePageChoice::Rule::kDetect}, {false, "Title", "Author", "la la"}, 1252},
      {"fixed beats the tag", {CodePageChoice::Rule::kFixed, 866}, russian, 866},
  };
  for (const auto& c : cases) EXPECT_EQ(lyrscan::SongCodePage(c.choice, c.song), c.code_page) << c.what;
}

TEST(SongNames, FromTheFileName) {
  const struct {
    const char* stem;
    const char* title;
    const char* author;
  } cases[] = {
      {"Artist - Title", "Title", "Artist"}, {" Akon - Lonely ", "Lonely", "Akon"}, {"bare_name", "bare_name", ""},
      {"Dash-in-name", "Dash-in-name", ""},  {" - Title", " - Title", ""},
  };
  for (const auto& c : cases) {
    const lyrscan::SongNames names = lyrscan::SongNamesFromFileName(c.stem);
    EXPECT_EQ(names.Title, lyrscan::TrimBlanks(c.title)) << c.stem;
    EXPECT_EQ(names.Author, c.author) << c.stem;
  }
}

// A karaoke song of one track with the tags given, and lines of words.
Bytes TaggedSong(std::initializer_list<const char*> tags, std::initializer_list<const char*> lines) {
  MidiBuilder midi;
  lyrscan::songs::TrackBuilder& track = midi.AddTrack();
  track.Text(0, "@KMIDI KARAOKE FILE");
  for (const char* tag : tags) track.Text(0, tag);
  for (const char* line : lines) track.Text(480, line);
  track.EndOfTrack();
  return midi.Build();
}

TEST(SongReading, TakesTheTagsTrimmedAndKeepsThePluginsRecordRaw) {
  const lyrscan::SongReading song =
      lyrscan::ReadSongBytes(TaggedSong({"@T Lonely\r\n", "@TAkon "}, {"/Lonely, ", "I'm"}));
  ASSERT_TRUE(song.Parsed);
  EXPECT_EQ(song.Title, "Lonely");
  EXPECT_EQ(song.Author, "Akon");
  EXPECT_EQ(song.TitleFrom, NameFrom::kTags);
  EXPECT_EQ(song.Info.Title, " Lonely\r\n");
  EXPECT_EQ(song.From, LyricsFrom::kText);
  EXPECT_EQ(song.Lyrics, "Lonely, I'm\r\n\r\n");
}

TEST(SongReading, BytesThatAreNoMidiFileAreNotParsed) {
  for (const Bytes& bytes : {Bytes{}, Bytes{'M', 'T', 'h', 'x', 0, 0, 0, 6}}) {
    const lyrscan::SongReading song = lyrscan::ReadSongBytes(bytes);
    EXPECT_FALSE(song.Parsed);
    EXPECT_FALSE(song.HasWords());
  }
}

TEST(DecodedSong, NamesASongWithoutTitleByItsFileAndEndsLinesInNewline) {
  const lyrscan::SongReading song = lyrscan::ReadSongBytes(TaggedSong({"@LENG"}, {"/Hello ", "world", "/again"}));
  const lyrscan::DecodedSong decoded = lyrscan::DecodeSong(song, {}, "/songs/The_Band_-_Hello_World.kar");
  EXPECT_EQ(decoded.Title, "Hello World");
  EXPECT_EQ(decoded.Author, "The Band");
  EXPECT_EQ(decoded.TitleFrom, NameFrom::kFileName);
  EXPECT_EQ(decoded.Lyrics, "Hello world\nagain\n\n");
  EXPECT_EQ(decoded.CodePage, 1252u);

  const lyrscan::DecodedSong without_path = lyrscan::DecodeSong(song, {}, "");
  EXPECT_EQ(without_path.Title, "");
  EXPECT_EQ(without_path.TitleFrom, NameFrom::kNone);
}

}  // namespace
