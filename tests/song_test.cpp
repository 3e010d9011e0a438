// The one song-reading path and the text rules under it: UTF-8, control
// characters, the code-page choice, names when the tags give none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "song/decoded_song.h"
#include "song/song_reading.h"
#include "tests/song_parse.h"
#include "text/codepage.h"
#include "text/html_escape.h"
#include "text/utf8.h"
#include "tools/lyric_event_songs.h"
#include "tools/midi_builder.h"
#include "tools/song_generator.h"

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
    // Whether the input is well-formed UTF-8, which is a separate matter from being clean: the
    // control and carriage-return rows are valid and still change.
    bool valid;
  } cases[] = {
      {"text in any script", "Ёлочка — カラオケ 🎤\tok\n", "Ёлочка — カラオケ 🎤\tok\n", true},
      {"C0, DEL and C1 controls", std::string("a\0b\x1b\x7f", 5) + "\xC2\x85" + "c", "a b   c", true},
      {"a carriage return parts words", "cr\ronly", "cr only", true},
      {"a lone byte, a cut-off sequence", "A\xFF-Caf\xC3", "A\uFFFD-Caf\uFFFD", false},
      {"overlong, surrogate, past U+10FFFF", "\xC0\xBC|\xED\xA0\x80|\xF4\x90\x80\x80",
       "\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD\uFFFD", false},
  };
  // The explicit length 5 in the controls row keeps the text from ending at its NUL. The two bytes
  // C2 85 are one control and give one space, whereas a malformed sequence gives one U+FFFD for
  // each byte: two for C0 BC, three for ED A0 80, four for F4 90 80 80.
  for (const auto& c : cases) {
    EXPECT_EQ(lyrscan::CleanText(c.text), c.clean) << c.what;
    EXPECT_EQ(lyrscan::IsValidUtf8(c.text), c.valid) << c.what;
  }
}

TEST(Utf8, HtmlEscapingFollowsTheSameRules) {
  std::string html;
  // After the markup characters come 01, which turns into a space, FF, which turns into U+FFFD,
  // and C2 9B, a single C1 control that turns into one space.
  lyrscan::AppendHtmlEscaped(html, "<a href='x'>&\"\x01\xFF\xC2\x9B");
  EXPECT_EQ(html, "&lt;a href=&#39;x&#39;&gt;&amp;&quot; \uFFFD ");
}

TEST(Utf8, TrimBlanksTakesBlanksAndLineBreaksAtBothEnds) {
  EXPECT_EQ(lyrscan::TrimBlanks(" \t Lonely\r\n"), "Lonely");
  // Blanks inside the text stay as they are, even two in a row.
  EXPECT_EQ(lyrscan::TrimBlanks("Two  words"), "Two  words");
  EXPECT_EQ(lyrscan::TrimBlanks(" \r\n "), "");
}

TEST(CodePagePolicy, EachRuleChoosesAsItSays) {
  // The leading flag is the Russian tag; title, author and lyrics follow as undecoded bytes.
  const lyrscan::NarrowSongText russian{true, "\xCA\xE0", "", ""};
  // The same untagged bytes serve two rows: the language rule gives 1252 because the tag is
  // missing, while detection gives 1251 from the text itself.
  const lyrscan::NarrowSongText untagged_cyrillic{false, "\xCA\xE0\xEB\xE8\xED\xEA\xE0", "",
                                                  "\xCA\xE0\xEB\xE8\xED\xEA\xE0, \xEA\xE0\xEB\xE8\xED\xEA\xE0 "
                                                  "\xEC\xEE\xFF! \xD1\xE0\xE4 \xE7\xE5\xEB\xE5\xED\xFB\xE9"};
  // C3 A9 is a well-formed two-byte sequence, so detection answers 65001, the Windows number for
  // UTF-8. Plain ASCII is valid UTF-8 too, yet its row expects 1252.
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
  // A name splits only at a hyphen with blanks around it, so Dash-in-name stays whole. With
  // nothing before the separator, as in " - Title", there is no author and the whole name is the
  // title.
  for (const auto& c : cases) {
    const lyrscan::SongNames names = lyrscan::SongNamesFromFileName(c.stem);
    // The expected title is trimmed before it is compared, so the row " - Title" really expects "-
    // Title". The author is compared exactly as listed.
    EXPECT_EQ(names.Title, lyrscan::TrimBlanks(c.title)) << c.stem;
    EXPECT_EQ(names.Author, c.author) << c.stem;
  }
}

// A karaoke song of one track with the tags given, and lines of words.
Bytes TaggedSong(std::initializer_list<const char*> tags, std::initializer_list<const char*> lines) {
  MidiBuilder midi;
  lyrscan::songs::TrackBuilder& track = midi.AddTrack();
  // The karaoke mark goes in ahead of the tags, and the tags ahead of the words.
  track.Text(0, "@KMIDI KARAOKE FILE");
  for (const char* tag : tags) track.Text(0, tag);
  for (const char* line : lines) track.Text(480, line);
  track.EndOfTrack();
  return midi.Build();
}

TEST(SongReading, TakesTheTagsTrimmedAndKeepsThePluginsRecordRaw) {
  // The first @T gives the title and the second the author, so the order of the tags matters here.
  const lyrscan::SongReading song =
      lyrscan::ReadSongBytes(TaggedSong({"@T Lonely\r\n", "@TAkon "}, {"/Lonely, ", "I'm"}));
  ASSERT_TRUE(song.Parsed);
  EXPECT_EQ(song.Title, "Lonely");
  EXPECT_EQ(song.Author, "Akon");
  EXPECT_EQ(song.TitleFrom, NameFrom::kTags);
  // Info keeps the text after @T with its blank and line break; only the reading's own Title is
  // trimmed.
  EXPECT_EQ(song.Info.Title, " Lonely\r\n");
  EXPECT_EQ(song.From, LyricsFrom::kText);
  // The leading slash starts a line and is not shown, the two syllables join as they stand, and
  // the text closes with two CR LF pairs.
  EXPECT_EQ(song.Lyrics, "Lonely, I'm\r\n\r\n");
}

TEST(SongReading, BytesThatAreNoMidiFileAreNotParsed) {
  // One input is empty, the other has a header whose fourth letter is wrong. Both must give a
  // reading that reports no words.
  for (const Bytes& bytes : {Bytes{}, Bytes{'M', 'T', 'h', 'x', 0, 0, 0, 6}}) {
    const lyrscan::SongReading song = lyrscan::ReadSongBytes(bytes);
    EXPECT_FALSE(song.Parsed);
    EXPECT_FALSE(song.HasWords());
  }
}

TEST(DecodedSong, NamesASongWithoutTitleByItsFileAndEndsLinesInNewline) {
  // Only a language tag is present, so neither title nor author can come from the song itself.
  const lyrscan::SongReading song = lyrscan::ReadSongBytes(TaggedSong({"@LENG"}, {"/Hello ", "world", "/again"}));
  // The file name yields both names: the folder and extension are dropped, the underscores become
  // blanks, and "The Band - Hello World" splits at the hyphen.
  const lyrscan::DecodedSong decoded = lyrscan::DecodeSong(song, {}, "/songs/The_Band_-_Hello_World.kar");
  EXPECT_EQ(decoded.Title, "Hello World");
  EXPECT_EQ(decoded.Author, "The Band");
  EXPECT_EQ(decoded.TitleFrom, NameFrom::kFileName);
  EXPECT_EQ(decoded.Lyrics, "Hello world\nagain\n\n");
  EXPECT_EQ(decoded.CodePage, 1252u);

  // With an empty path there is no file name to fall back on, so the title stays empty and its
  // source is kNone.
  const lyrscan::DecodedSong without_path = lyrscan::DecodeSong(song, {}, "");
  EXPECT_EQ(without_path.Title, "");
  EXPECT_EQ(without_path.TitleFrom, NameFrom::kNone);
}

}  // namespace

namespace {

TEST(LyricEvents, EachShapeOfTheirFilesIsLaidOutAsItMeansIt) {
  for (const lyrscan::songs::LyricEventFixture& fixture : lyrscan::songs::LyricEventFixtures()) {
    SCOPED_TRACE(fixture.name);
    const lyrscan::SongReading song = lyrscan::ReadSongBytes(fixture.bytes);
    // A fixture that does not parse ends the whole test here, and the trace above names it.
    ASSERT_TRUE(song.Parsed);
    EXPECT_EQ(song.Lyrics, fixture.lyrics);
    EXPECT_EQ(song.From, fixture.from_lyric_events ? LyricsFrom::kLyric : LyricsFrom::kText);
  }
}

// lyrscan.dll reads the text events alone: the song-reading path's parse
// gives it the same record and lyrics, whatever lyric events a song holds.
TEST(LyricEvents, LeaveThePluginsReadingAsItWas) {
  std::vector<Bytes> songs;
  for (lyrscan::songs::LyricEventFixture& fixture : lyrscan::songs::LyricEventFixtures()) {
    songs.push_back(std::move(fixture.bytes));
  }
  for (std::uint32_t seed = 0; seed < 200; ++seed) songs.push_back(lyrscan::songs::ScrambledSong(seed));
  for (lyrscan::songs::NamedSong& seed : lyrscan::songs::SeedSongs()) songs.push_back(std::move(seed.bytes));
  for (const Bytes& bytes : songs) {
    std::string lyrics;
    lyrscan::KarInfo info;
    const bool parsed = lyrscan::ParseKarBuffer(bytes, lyrics, info);
    lyrscan::SongParse song;
    // Both parses must agree on refusing a song as well as on taking it; the records are compared
    // only when both succeed.
    ASSERT_EQ(lyrscan::ParseSongBuffer(bytes, song), parsed);
    if (!parsed) continue;
    EXPECT_EQ(song.Info, info);
    // TextLyrics holds the words from the text events alone, which is what the plug-in's parse is
    // compared with.
    EXPECT_EQ(song.TextLyrics, lyrics);
  }
}

TEST(LyricEvents, AKaraokeSongWithWordsOnlyThereIsShownWithThem) {
  // The fixture is picked by its position, so adding or moving entries ahead of index 7 changes
  // which song is tested, and the title and author expected below would no longer fit.
  const lyrscan::songs::LyricEventFixture fixture = lyrscan::songs::LyricEventFixtures()[7];
  std::string lyrics;
  lyrscan::KarInfo info;
  ASSERT_TRUE(lyrscan::ParseKarBuffer(fixture.bytes, lyrics, info));
  EXPECT_TRUE(info.IsKaraoke);
  EXPECT_EQ(lyrics, "") << "the plug-in reads no lyric events";
  const lyrscan::SongReading song = lyrscan::ReadSongBytes(fixture.bytes);
  EXPECT_TRUE(song.Info.IsKaraoke);
  EXPECT_EQ(song.Title, "Don't Know Much");
  EXPECT_EQ(song.Author, "Aaron Neville");
  EXPECT_EQ(song.Lyrics, fixture.lyrics);
}

TEST(SongReading, TakesAFirstTracksNameAsTitleOnlyWhereItLooksLikeOne) {
  const struct {
    const char* name;
    const char* title;
  } cases[] = {
      {"  Blue Moon\r\n", "Blue Moon"},
      {"Track 1", ""},
      {"untitled", ""},
      {"Piano", ""},
      {"Acoustic Bass", ""},
      {"(c) 1999", ""},
      {"Sequence #2", ""},
      {"Leaving on a Jet Plane", "Leaving on a Jet Plane"},
      {"12345", ""},
      {"", ""},
  };
  // No song here has tags, so a title can come only from a track name. The lyric event gives the
  // first track some words.
  for (const auto& c : cases) {
    MidiBuilder midi;
    midi.AddTrack().Name(0, c.name).Lyric(0, "la la\r").EndOfTrack();
    // Moon River would pass as a title, so the rows that expect none also fail if a later track's
    // name is ever used.
    midi.AddTrack().Name(0, "Moon River").EndOfTrack();  // another track's name is a part's
    const lyrscan::SongReading song = lyrscan::ReadSongBytes(midi.Build());
    EXPECT_EQ(song.Title, c.title) << c.name;
    // The expected source follows from the expected title: an empty one means that no name was
    // taken.
    EXPECT_EQ(song.TitleFrom, *c.title == '\0' ? NameFrom::kNone : NameFrom::kTrackName) << c.name;
  }
}

}  // namespace

namespace {

// The letters and digits of narrow text (a byte beyond ASCII counts as one).
std::size_t Letters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return std::isalnum(byte) != 0 || byte >= 0x80;
  }));
}

// The most letters any one track carries in one kind of event, each syllable
// given twice at one tick counted once: what a song's words are at the
// least. Text events count in karaoke songs only, the tags left out; a track
// of fewer than 10 events holds notes, not words.
std::size_t LettersOfTheRichestTrack(const Bytes& bytes, bool karaoke) {
  HRESULT result = S_OK;
  lyrscan::CMidiFile midi(bytes, result);
  // Zero makes the corpus test pass over the song, as it does for one without words.
  if (FAILED(result)) return 0;
  std::size_t most = 0;
  for (lyrscan::CMidiTrack& track : midi.Tracks) {
    // ReadAllEvents hands each event to these handlers. Notes are ignored; meta events are sorted
    // by kind, and each track gets a fresh collector.
    struct Collector {
      void OnNoteOn(std::uint32_t, std::int32_t, std::uint8_t, std::uint8_t) {}
      void OnMetaEvent(std::uint32_t, std::int32_t tick, std::uint8_t type, const lyrscan::MetaData& data) {
        // Text counts up to its first NUL; without one, find returns npos and substr keeps
        // everything.
        const std::string_view text = data.Stored.substr(0, data.Stored.find('\0'));
        if (type != lyrscan::kMetaLyric && (type != lyrscan::kMetaText || !karaoke || text.starts_with('@'))) return;
        // The core serves only to recognise repeats: without its line mark and outer blanks, "/la"
        // equals "la" at the same tick. The letters are counted from the full text, where slashes
        // and blanks add nothing.
        std::string_view core = text;
        if (!core.empty() && (core.front() == '/' || core.front() == '\\')) core.remove_prefix(1);
        core = lyrscan::TrimBlanks(core);
        // The comparison serves as the index: 0 for text events, 1 for lyric events.
        Kind& kind = kinds[type == lyrscan::kMetaLyric];
        ++kind.events;
        // emplace reports true only for a new pair of tick and core, so a repeat adds no letters,
        // though it was already counted as an event above.
        if (kind.seen.emplace(tick, std::string(core)).second) kind.letters += Letters(text);
      }
      struct Kind {
        std::set<std::pair<std::int32_t, std::string>> seen;
        std::size_t events = 0;
        std::size_t letters = 0;
      };
      bool karaoke;
      Kind kinds[2];
    } collector{karaoke, {}};
    track.ReadAllEvents(collector);
    for (const auto& kind : collector.kinds) {
      // The largest single kind of a single track wins; nothing is summed, because the same words
      // may stand in both kinds or in several tracks.
      if (kind.events >= 10) most = std::max(most, kind.letters);
    }
  }
  return most;
}

// Over the corpus: every song with words gives at least 90 % of them, and no
// more than one source's worth (a song read twice would give twice as many).
TEST(SongReading, GivesTheWordsOfEverySongOfTheCorpusOnce) {
  const std::vector<std::filesystem::path> files = lyrscan::testing::CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "LYRSCAN_CORPUS is not set";
  int with_words = 0;
  for (const std::filesystem::path& path : files) {
    SCOPED_TRACE(path.string());
    const Bytes bytes = lyrscan::testing::SlurpBytes(path);
    const lyrscan::SongReading song = lyrscan::ReadSongBytes(bytes);
    if (!song.Parsed) continue;
    const std::size_t words = LettersOfTheRichestTrack(bytes, song.Info.IsKaraoke);
    if (words == 0) continue;
    ++with_words;
    const std::size_t given = Letters(song.Lyrics);
    // Whole-number products avoid rounding. For 100 letters the song must give at least 90 (900 >=
    // 900) and at most 125 (500 <= 500), so words read twice, 200, fail the second check.
    EXPECT_GE(given * 10, words * 9) << given << " of " << words;
    EXPECT_LE(given * 4, words * 5) << given << " of " << words;
  }
  // The count shows how many songs were really compared, since unparsed and wordless ones are
  // passed over silently.
  std::cout << with_words << " songs of the corpus with words\n";
}

}  // namespace
