// The lyrscan command, run as a user runs it: the built binary over songs
// made by tools/, in the environments a user's shell can give it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "text/codepage.h"
#include "tools/lyric_event_songs.h"
#include "tools/midi_builder.h"
#include "tools/song_generator.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;  // keeps the keys in the order printed
using lyrscan::songs::Bytes;

using lyrscan::testing::Stdout;

// What one run of the command is given besides its arguments. Tests fill it by position, as in
// {Stdout::kVanishedReader, true}, so the order of the fields is part of how it is used; whatever
// is left out keeps its default: output to a file, SIGPIPE as usual, no memory limit.
struct Environment {
  Stdout out = Stdout::kFile;
  // An ignored signal stays ignored across exec, so with this set a write to a broken pipe gives
  // the command an error it can report, where otherwise the signal would kill it.
  bool ignore_sigpipe = false;
  rlim_t address_space = RLIM_INFINITY;  // RLIMIT_AS of the command
};

// The base holds what the process left behind: status, out and err. The name hides the base's own
// within this namespace, so the tests see the type that also has the parsed records.
struct Outcome : lyrscan::testing::Outcome {
  // Stays empty for text output; a test asserts the size before it indexes.
  std::vector<json> records{};  // one per line of --json output
};

// Holds for one run of the command, not for a whole test. It is what turns a hang, such as waiting
// on a FIFO that has no writer, into a failure.
constexpr auto kTimeLimit = std::chrono::seconds(30);

using lyrscan::testing::Slurp;

// A karaoke song of one track: the tags, then one lyric line per entry,
// all text as given (narrow bytes of whatever code page).
Bytes Song(const std::string& title, const std::string& author, const std::vector<std::string>& lines,
           const std::string& language = "") {
  lyrscan::songs::MidiBuilder midi;
  lyrscan::songs::TrackBuilder& track = midi.AddTrack();
  track.Text(0, "@KMIDI KARAOKE FILE");
  // Without a language there is no @L tag at all, rather than an empty one, so the code page has
  // to come from something other than the tag.
  if (!language.empty()) track.Text(0, "@L" + language);
  // Both tags are @T and differ by order alone: the first is read back as the title, the second as
  // the author.
  track.Text(0, "@T" + title).Text(0, "@T" + author);
  // The slash marks the start of a new line and is not part of the words: the entries "a" and "b"
  // come back in the lyrics as "a\r\nb\r\n".
  for (const std::string& line : lines) track.Text(480, "/" + line);
  track.EndOfTrack();
  return midi.Build();
}

// The test framework makes a new fixture for each test, so each has its own folder and no file of
// one test is seen by another.
class Command : public ::testing::Test {
 protected:
  // Runs the command with the arguments, never through a shell, and kills
  // it if it is still running after kTimeLimit.
  Outcome Lyrscan(const std::vector<std::string>& arguments, const Environment& environment = {},
                  const char* binary = LYRSCAN_BINARY) {
    // The program's path is the first word, as in any argv. Since no shell splits or expands the
    // words, an argument such as "1252 " reaches the command with its space.
    std::vector<std::string> words = {binary};
    words.insert(words.end(), arguments.begin(), arguments.end());
    lyrscan::testing::RunOptions options;
    options.out = environment.out;
    options.ignore_sigpipe = environment.ignore_sigpipe;
    options.address_space = environment.address_space;
    // Fills the base part from the finished process; records starts empty and is filled by the
    // loop below.
    Outcome run{lyrscan::testing::Run(scratch_, words, options, kTimeLimit)};
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      // Text output passes through here too, which is why lines that do not open with a brace are
      // skipped. A line that does must be whole JSON: parse throws on anything else, and that
      // fails the test. Line breaks inside lyrics are escaped in JSON, so a record never spans two
      // lines.
      if (!line.empty() && line[0] == '{') run.records.push_back(json::parse(line));
    }
    return run;
  }

  // Returns the full path, ready to be passed as an argument. Loops reuse one name from round to
  // round, which works because each run has ended before the next write.
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = (scratch_ / name).string();
    lyrscan::songs::WriteBytes(path, bytes);
    return path;
  }

  static std::string Demo(const char* name) { return std::string(LYRSCAN_DEMO_DIR) + "/" + name; }

  // Must stay above scratch_: members are initialised in the order they are declared, and scratch_
  // takes its path from this one.
  lyrscan::testing::TempFolder folder_{"lyrscan-cli"};
  fs::path scratch_ = folder_.Path();
};

TEST_F(Command, PrintsOneJsonRecordPerFileWithItsKeysInOrder) {
  const Outcome run = Lyrscan({"--json", Demo("twinkle.kar"), Demo("vo-pole-beryoza.kar")});
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.records.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& item : run.records[0].items()) keys.push_back(item.key());
  // Compares two vectors, so a key in the wrong place fails as well as a missing or extra one.
  // This relies on json being the ordered kind; the default one would sort the keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "ok", "is_karaoke", "language", "title", "author", "charset",
                                            "code_page", "lyrics_from", "melody_channel", "min_key", "max_key",
                                            "common_low_key", "common_high_key", "lyrics"}));
  // The first form's keys, for the scripts written for them: the same
  // values under their old names, in the old order.
  const Outcome legacy = Lyrscan({"--json-keys", "legacy", Demo("twinkle.kar")});
  ASSERT_EQ(legacy.records.size(), 1u) << legacy.err;
  std::vector<std::string> legacy_keys;
  std::vector<json> legacy_values;
  for (const auto& item : legacy.records[0].items()) {
    legacy_keys.push_back(item.key());
    legacy_values.push_back(item.value());
  }
  EXPECT_EQ(legacy_keys, (std::vector<std::string>{"file", "ok", "IsKaraoke", "Language", "Title", "Author", "Charset",
                                                   "Codepage", "LyricsFrom", "MelodyChannel", "MinKey", "MaxKey",
                                                   "CommonLowKey", "CommonHighKey", "Lyrics"}));
  std::vector<json> values;
  for (const auto& item : run.records[0].items()) values.push_back(item.value());
  // Values are matched by position, not by key: the fifth value under "title" must equal the fifth
  // under "Title". Together with the two key lists this shows that the legacy form renames keys
  // and changes nothing else.
  EXPECT_EQ(legacy_values, values);
  const json& twinkle = run.records[0];
  EXPECT_EQ(twinkle["lyrics_from"], "text");
  EXPECT_EQ(twinkle["path"], Demo("twinkle.kar"));
  EXPECT_EQ(twinkle["ok"], true);
  EXPECT_EQ(twinkle["title"], "Twinkle, Twinkle, Little Star");
  EXPECT_EQ(twinkle["author"], "Jane Taylor");
  EXPECT_EQ(twinkle["language"], "ENG");
  EXPECT_EQ(twinkle["charset"], 1);
  EXPECT_EQ(twinkle["code_page"], 1252);
  EXPECT_EQ(twinkle["melody_channel"], 0);
  EXPECT_EQ(twinkle["min_key"], 60);
  EXPECT_EQ(twinkle["max_key"], 69);
  EXPECT_TRUE(twinkle["lyrics"].get<std::string>().starts_with("Twinkle, twinkle, little star, \r\nHow I wonder"));

  const json& russian = run.records[1];
  EXPECT_EQ(russian["charset"], 204);
  EXPECT_EQ(russian["code_page"], 1251);
  EXPECT_EQ(russian["language"], "RUS");
  EXPECT_EQ(russian["title"], "Во поле берёза стояла") << "decoded from code page 1251";
  EXPECT_TRUE(russian["lyrics"].get<std::string>().starts_with("Во поле берёза стояла, \r\n"));

  // The plug-in's view has the keys it always had: it knows one source.
  const Outcome plugin = Lyrscan({"--json", "--as-plugin", Demo("twinkle.kar")});
  ASSERT_EQ(plugin.records.size(), 1u) << plugin.err;
  EXPECT_FALSE(plugin.records[0].contains("lyrics_from"));
  // A copy, because the key is erased from it. What is left must equal the plug-in's record, so
  // lyrics_from is the one difference between the two views.
  json same_record = twinkle;
  same_record.erase("lyrics_from");
  EXPECT_EQ(plugin.records[0], same_record);
}

TEST_F(Command, ACodePageGivenOverridesTheSongsOwn) {
  const Outcome run = Lyrscan({"--json", "--codepage", "1252", Demo("vo-pole-beryoza.kar")});
  ASSERT_EQ(run.records.size(), 1u);
  // The song's bytes are in 1251 and are read here as 1252. The first letter, В, is byte C2, which
  // 1252 gives as Â; the next, о, is EE and gives î. The wrong text proves that the option beats
  // the song's RUS tag.
  EXPECT_EQ(run.records[0]["title"], "Âî ïîëå áåð¸çà ñòîÿëà");
  EXPECT_EQ(run.records[0]["code_page"], 1252);
}

TEST_F(Command, BytesTheCodePageLeavesUndefinedKeepTheirValue) {
  lyrscan::songs::MidiBuilder midi;
  // 81 and 8D have no character in 1252, while 80 is the euro sign. The last byte shows that
  // defined bytes are still translated, so the title is not just copied byte for byte.
  midi.AddTrack().Text(0, "@T\x81\x8D\x80");
  const Outcome run = Lyrscan({"--json", Write("undefined.kar", midi.Build())});
  ASSERT_EQ(run.records.size(), 1u);
  EXPECT_EQ(run.records[0]["title"], "\u0081\u008D\u20AC");
}

// Every code page the command takes, on a title and a lyric line that end
// in a letter of its script, and an author that ends in a plain one. Pages
// that hold a letter back to see whether an accent follows (1255, 1258) must
// still give it at the end of the text.
TEST_F(Command, EveryCodePageKeepsTheLastLetter) {
  // One word in one code page: narrow is the bytes put into the song, utf8 the text the command
  // must print for them.
  struct Case {
    unsigned code_page;
    const char* narrow;
    const char* utf8;
  };
  // A hex escape in C++ takes all the hex digits that follow, so a plain d after one is written
  // \x64: "\xA2d" would be a single escape. In double-byte pages an ASCII character can be half of
  // a letter: 本 in 932 is 96 7B, and 7B is the brace in that literal. Page 864 holds Arabic
  // letters in their joined shapes, so its expected text differs from that of 1256 and 28596.
  const Case cases[] = {
      {437, "Caf\x82", "Café"},
      {737, "\x80\x9F\xE3\xA4\x98", "Αθήνα"},
      {775, "a\xD1i\xD7", "ačiū"},
      {850, "Caf\x82", "Café"},
      {852, "\x9D\xA2\x64\xAB", "Łódź"},
      {855, "\xDD\xE1\xB7\xEB\xA8\xE5", "Привет"},
      {857, "Da\xA7", "Dağ"},
      {858, "Caf\x82", "Café"},
      {860, "P\x84o caf\x82", "Pão café"},
      {861, "\xA5safj\x94r\x8C", "Ísafjörð"},
      {862, "\x99\x8C\x85\x8D", "שלום"},
      {863, "Caf\x82", "Café"},
      {864, "\xD3\xE4\xC7\xE5", "ﺳﻟﺍﻣ"},
      {865, "K\x9B", "Kø"},
      {866, "\x8F\xE0\xA8\xA2\xA5\xE2", "Привет"},
      {869, "\xA4\xE2\x9E\xE7\xD6", "Αθήνα"},
      {874, "\xE4\xB7\xC2", "ไทย"},
      {932, "\x93\xFA\x96{\x8C\xEA", "日本語"},
      {936, "\xD6\xD0\xCE\xC4", "中文"},
      {949, "\xC7\xD1\xB1\xB9\xBE\xEE", "한국어"},
      {950, "\xBBO\xC6W", "臺灣"},
      {1250, "\xA3\xF3\x64\x9F", "Łódź"},
      {1251, "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {1252, "Caf\xE9", "Café"},
      {1253, "\xC1\xE8\xDE\xED\xE1", "Αθήνα"},
      {1254, "Da\xF0", "Dağ"},
      {1255, "\xF9\xEC\xE5\xED", "שלום"},
      {1256, "\xD3\xE1\xC7\xE3", "سلام"},
      {1257, "a\xE8i\xFB", "ačiū"},
      {1258, "c\xE0 ph\xEA", "cà phê"},
      {1361, "\xD0\x65\x8A\x82\xB4\xE1", "한국어"},
      {20127, "Song", "Song"},
      {20866, "\xF0\xD2\xC9\xD7\xC5\xD4", "Привет"},
      {21866, "\xEB\xC9\xA7\xD7", "Київ"},
      {28591, "Caf\xE9", "Café"},
      {28592, "\xA3\xF3\x64\xBC", "Łódź"},
      {28593, "Caf\xE9", "Café"},
      {28594, "a\xE8i\xFE", "ačiū"},
      {28595, "\xBF\xE0\xD8\xD2\xD5\xE2", "Привет"},
      {28596, "\xD3\xE4\xC7\xE5", "سلام"},
      {28597, "\xC1\xE8\xDE\xED\xE1", "Αθήνα"},
      {28598, "\xF9\xEC\xE5\xED", "שלום"},
      {28599, "Da\xF0", "Dağ"},
      {28603, "a\xE8i\xFB", "ačiū"},
      {28605, "Caf\xE9", "Café"},
      {65001, "Caf\xC3\xA9", "Café"},
  };
  std::set<unsigned> tested;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    tested.insert(c.code_page);
    // The same bytes serve as title and as lyric line, so the last letter is tried at the end of
    // two separate texts.
    const std::string path = Write("page.kar", Song(c.narrow, "Ann Lee", {c.narrow}));
    const Outcome run = Lyrscan({"--json", "--codepage", std::to_string(c.code_page), path});
    ASSERT_EQ(run.records.size(), 1u) << run.err;
    EXPECT_EQ(run.records[0]["title"], c.utf8);
    EXPECT_EQ(run.records[0]["author"], "Ann Lee");
    // The line break is part of what is compared: a letter held back and given out late would land
    // after it, and a lost one would leave it too early.
    EXPECT_TRUE(run.records[0]["lyrics"].get<std::string>().starts_with(std::string(c.utf8) + "\r\n"));
    EXPECT_EQ(run.records[0]["code_page"], c.code_page);
  }
  const std::span<const unsigned> known = lyrscan::KnownCodePages();
  // Ties the table to the program's own list in both directions. A code page added to the program
  // without a case here fails, and so does a case for a page it no longer lists.
  EXPECT_EQ(tested, std::set<unsigned>(known.begin(), known.end())) << "every code page taken is tried above";
  EXPECT_EQ(Lyrscan({"--codepage", "37", Demo("twinkle.kar")}).status, 2) << "an EBCDIC page is not taken";
}

// A byte the code page does not define keeps its value, and the letter
// before it, held back for an accent, is not lost.
TEST_F(Command, ABadByteKeepsTheLetterBeforeIt) {
  // In 1255 the bytes F9 FF EC are ש, an undefined byte and ל, so the middle one must come out as
  // U+00FF between the two letters. The pair for 1258 puts the bad byte once before another letter
  // and once at the very end. In 932, 93 FA is 日 and the lone 96 becomes U+0096.
  struct Case {
    unsigned code_page;
    const char* narrow;
    const char* utf8;
  };
  // The 932 case ends in a lead byte with nothing after it.
  const Case cases[] = {
      {1255, "\xF9\xFF\xEC", "ש\u00FFל"}, {1258, "c\xE0\x81\x61", "cà\u0081a"},     {1258, "ph\xEA\x81", "phê\u0081"},
      {932, "\x93\xFA\x96", "日\u0096"},  {65001, "Caf\xC3\xA9\xFF", "Café\u00FF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.narrow);
    // The empty list leaves the song with tags and no lyric lines, so the title alone carries the
    // bytes under test.
    const Outcome run =
        Lyrscan({"--json", "--codepage", std::to_string(c.code_page), Write("bad.kar", Song(c.narrow, "A", {}))});
    ASSERT_EQ(run.records.size(), 1u) << run.err;
    EXPECT_EQ(run.records[0]["title"], c.utf8);
  }
}

// --codepage auto: the tag, then UTF-8, then the detector, over songs whose
// text is in one code page or another.
TEST_F(Command, DetectsTheCodePageOfTheSongsText) {
  struct Case {
    const char* name;
    unsigned code_page;  // the song's text is written in it
    // Empty means that the song carries no language tag.
    const char* language;
    std::string title;
    std::vector<std::string> lines;
    // The page the command must report. Plain ASCII reads the same in many pages, and for it the
    // answer has to be 1252.
    unsigned expected;
  };
  // Shared by two cases that differ only in their tag. The one tagged ENG shows that an English
  // tag does not settle the matter when the words are Cyrillic.
  const std::vector<std::string> russian = {"Не слышны в саду даже шорохи", "Всё здесь замерло до утра",
                                            "Если б знали вы, как мне дороги", "Подмосковные вечера"};
  // The songs are a few lines long, so the detector has little to go on. In "English with a dash"
  // the only bytes beyond ASCII are the two dashes, and that must still give 1252.
  const Case cases[] = {
      {"Russian tagged English", 1251, "ENG", "Подмосковные вечера", russian, 1251},
      {"Russian tagged Russian", 1251, "RUS", "Подмосковные вечера", russian, 1251},
      {"Japanese",
       932,
       "",
       "さくら さくら",
       {"さくら さくら", "やよいの空は", "見わたす限り", "かすみか雲か", "匂いぞ出ずる", "いざや いざや", "見にゆかん"},
       932},
      {"French",
       1252,
       "",
       "À la claire fontaine",
       {"À la claire fontaine", "M'en allant promener", "J'ai trouvé l'eau si belle", "Que je m'y suis baigné",
        "Il y a longtemps que je t'aime", "Jamais je ne t'oublierai"},
       1252},
      {"German",
       1252,
       "",
       "Stille Nacht",
       {"Stille Nacht, heilige Nacht", "Alles schläft, einsam wacht", "Nur das traute hochheilige Paar",
        "Holder Knabe im lockigen Haar", "Schlaf in himmlischer Ruh"},
       1252},
      {"English with a dash", 1252, "", "Theme – Part One", {"It's time for fun – come and join"}, 1252},
      {"Polish",
       1250,
       "",
       "Płonie ognisko",
       {"Płonie ognisko i szumią knieje", "drużynowy jest wśród nas", "opowiada starą gawędę",
        "bohaterski wskrzesza czas", "Zaświeć nam, zaświeć gwiazdo"},
       1250},
      {"Greek",
       1253,
       "",
       "Σαν σήμερα",
       {"Η μέρα που γεννήθηκες", "ήταν μια μέρα φωτεινή", "τα πουλιά τραγουδούσαν", "και ο ήλιος χαμογελούσε",
        "όλη η γειτονιά γιόρταζε"},
       1253},
      {"Turkish",
       1254,
       "",
       "Üsküdar'a gider iken",
       {"Üsküdar'a gider iken aldı da bir yağmur", "Kâtibimin setresi uzun eteği çamur",
        "Kâtip uykudan uyanmış gözleri mahmur", "Kâtip benim ben kâtibin el ne karışır"},
       1254},
      {"Hebrew",
       1255,
       "",
       "הבה נגילה",
       {"הבה נגילה הבה נגילה", "הבה נגילה ונשמחה", "הבה נרננה הבה נרננה", "עורו אחים בלב שמח"},
       1255},
      {"UTF-8", 65001, "", "Déjà vu", {"Ça va très bien", "À bientôt"}, 65001},
      {"plain ASCII", 1252, "", "Plain Song", {"nothing but ASCII here"}, 1252},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> narrow_lines;
    // The table is written in UTF-8; here each line becomes the bytes a song of that time would
    // hold. The title and first line checked below come back unchanged only if the command picks a
    // page that reads those bytes the same way.
    for (const std::string& line : c.lines) narrow_lines.push_back(lyrscan::EncodeCodePage(line, c.code_page));
    const std::string path =
        Write("song.kar", Song(lyrscan::EncodeCodePage(c.title, c.code_page), "Anon", narrow_lines, c.language));
    const Outcome run = Lyrscan({"--json", "--codepage", "auto", path});
    ASSERT_EQ(run.records.size(), 1u) << run.err;
    EXPECT_EQ(run.records[0]["code_page"], c.expected);
    EXPECT_EQ(run.records[0]["title"], c.title);
    EXPECT_TRUE(run.records[0]["lyrics"].get<std::string>().starts_with(c.lines.front() + "\r\n"));
  }
}

TEST_F(Command, ReportsFilesItCannotUse) {
  lyrscan::songs::SongShape plain;
  plain.karaoke = false;
  const std::string plain_path = Write("plain.mid", lyrscan::songs::GenerateSong(plain));
  const std::string text_path = (scratch_ / "notes.txt").string();
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // the file closed before the command opens it.
  std::ofstream(text_path) << "not a song\n";
  const std::string missing = (scratch_ / "missing.kar").string();

  // The good song comes last, after three that cannot be used, so its record shows that none of
  // them stops the run. Status 1 tells that something was reported although the run went to its
  // end.
  const Outcome run = Lyrscan({"--json", missing, plain_path, text_path, Demo("twinkle.kar")});
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.records.size(), 4u) << "every file gets its record";
  EXPECT_NE(run.err.find(missing + ": Cannot open file"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(plain_path + ": This file contains no lyrics"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(text_path + ": Not a readable Standard MIDI file"), std::string::npos) << run.err;
  struct Expected {
    bool ok;
    bool karaoke;
  };
  // In the order of the arguments. The second is a sound MIDI file without words: it is reported
  // on stderr, yet its record has ok true, since ok speaks of reading the file and not of finding
  // lyrics.
  const Expected expected[] = {{false, false}, {true, false}, {false, false}, {true, true}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(run.records[i]["ok"], expected[i].ok) << i;
    EXPECT_EQ(run.records[i]["is_karaoke"], expected[i].karaoke) << i;
  }
}

// An empty file and one that is not MIDI are named for that one cause, in
// text as in JSON; a song with words in either kind of event reads well.
TEST_F(Command, TellsOneCauseForEachFileAndReadsWordsOfEitherSource) {
  const std::string empty = Write("empty.kar", {});
  const std::string not_midi = Write("notes.mid", {'n', 'o', 't', 'e', 's'});
  const std::string lyric_song = Write("lanterns.mid", lyrscan::songs::LyricEventHarbourSong());
  // The same three files go through the text form and the JSON form, and both must report the same
  // errors.
  for (const std::vector<std::string>& form : {std::vector<std::string>{}, std::vector<std::string>{"--json"}}) {
    std::vector<std::string> arguments = form;
    arguments.insert(arguments.end(), {empty, not_midi, lyric_song});
    const Outcome run = Lyrscan(arguments);
    SCOPED_TRACE(form.empty() ? "text" : "json");
    EXPECT_EQ(run.status, 1);
    // Compares all of stderr, so a second message for the same file, or any message about the song
    // with lyric events, fails the test.
    EXPECT_EQ(run.err, "lyrscan: " + empty + ": Not a readable Standard MIDI file\nlyrscan: " + not_midi +
                           ": Not a readable Standard MIDI file\n");
    EXPECT_NE(run.out.find("The lanterns glow"), std::string::npos) << run.out;
  }
  const Outcome json_run = Lyrscan({"--json", lyric_song});
  EXPECT_EQ(json_run.status, 0) << json_run.err;
  ASSERT_EQ(json_run.records.size(), 1u);
  EXPECT_EQ(json_run.records[0]["lyrics_from"], "lyric");
  // Words are found, but the song has no karaoke tags; having lyrics and being karaoke are
  // separate answers.
  EXPECT_EQ(json_run.records[0]["is_karaoke"], false);
  EXPECT_EQ(json_run.records[0]["title"], "Lantern Light") << "the first track's name";
  EXPECT_EQ(json_run.records[0]["lyrics"], "The lanterns glow\r\nacross the bay\r\n\r\n");

  // The plug-in reads no lyric events, and refuses a song without tags.
  const Outcome plugin = Lyrscan({"--as-plugin", lyric_song});
  EXPECT_EQ(plugin.status, 1);
  EXPECT_EQ(plugin.out, "");
  EXPECT_EQ(plugin.err, "lyrscan: " + lyric_song + ": This file contains no lyrics\n");
}

// Surroundings a shell can give the command. Output that cannot be written
// ends the run with one line on stderr and status 3; a name that is not a
// regular file is refused at once, and the next file is still read.
TEST_F(Command, EndsSoundlyInAHostileEnvironment) {
  const std::string fifo = (scratch_ / "fifo.kar").string();
  // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here. The
  // command must therefore find out what the name stands for before it waits on it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = (scratch_ / "zero.kar").string();
  // The name looks like a song but leads to a device that never reaches an end, so reading it
  // until end of file would not stop. The link has to be followed to see this.
  fs::create_symlink("/dev/zero", zero);
  const std::string folder = (scratch_ / "folder.kar").string();
  fs::create_directory(folder);
  const std::string twinkle = Demo("twinkle.kar");

  // One run: its surroundings, the status it must end with and exactly what it may say.
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    Environment environment;
    int status;
    std::string err;  // all of stderr
  };
  // Each kind of bad output has its own system error: a full device, a closed descriptor, a broken
  // pipe. With SIGPIPE left as usual the command is killed before it can say anything, so stderr
  // is empty and the status is 128 plus the signal's number, 141 where SIGPIPE is 13.
  const Case cases[] = {
      {"stdout is /dev/full",
       {twinkle},
       {Stdout::kDevFull},
       3,
       "lyrscan: cannot write output: No space left on device\n"},
      {"stdout is /dev/full, JSON",
       {"--json", twinkle},
       {Stdout::kDevFull},
       3,
       "lyrscan: cannot write output: No space left on device\n"},
      {"help to /dev/full",
       {"--help"},
       {Stdout::kDevFull},
       3,
       "lyrscan: cannot write output: No space left on device\n"},
      {"stdout closed",
       {twinkle, Demo("amazing-grace.kar")},
       {Stdout::kClosed},
       3,
       "lyrscan: cannot write output: Bad file descriptor\n"},
      {"reader gone, SIGPIPE ignored",
       {"--json", twinkle},
       {Stdout::kVanishedReader, true},
       3,
       "lyrscan: cannot write output: Broken pipe\n"},
      {"reader gone, SIGPIPE as usual", {twinkle}, {Stdout::kVanishedReader, false}, 128 + SIGPIPE, ""},
      {"a FIFO with no writer", {"--json", fifo, twinkle}, {}, 1, "lyrscan: " + fifo + ": Not a regular file\n"},
      {"/dev/zero behind a name", {zero, twinkle}, {}, 1, "lyrscan: " + zero + ": Not a regular file\n"},
      {"a directory",
       {folder, twinkle},
       {},
       1,
       "lyrscan: " + folder + ": Not a regular file (a folder; lyrscan index " + folder + " reads the songs in it)\n"},
      {"a character device", {"/dev/null", twinkle}, {}, 1, "lyrscan: /dev/null: Not a regular file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Lyrscan(c.arguments, c.environment);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    // In the other cases the output goes nowhere that can be read back. Those left here are the
    // refused names, each followed by a good song.
    if (c.environment.out == Stdout::kFile) {
      EXPECT_NE(run.out.find("Twinkle, twinkle, little star"), std::string::npos) << "the next file is read";
    }
  }
}

// Under a memory limit, a song too big for it is reported alone; the songs
// before and after it are written in full.
TEST_F(Command, ASongTooBigForMemoryIsReportedAndTheRunGoesOn) {
  lyrscan::songs::MidiBuilder midi;
  // The text is 40 << 20, or 41,943,040 bytes long, in a single event.
  midi.AddTrack().Text(0, "@KMIDI KARAOKE FILE").Text(0, "@TBig").Text(0, std::string(40 << 20, 'a')).EndOfTrack();
  const std::string big = Write("big.kar", midi.Build());
  Environment limited;
  // 48 MiB for the whole address space, program and libraries included. The file's bytes alone
  // take 40 of them, so a second copy of the text cannot fit, while the small demo songs can.
  limited.address_space = 48 << 20;
  for (const bool json_form : {true, false}) {
    SCOPED_TRACE(json_form ? "JSON" : "text");
    std::vector<std::string> arguments = {Demo("twinkle.kar"), big, Demo("amazing-grace.kar")};
    if (json_form) arguments.insert(arguments.begin(), "--json");
    // Sanitizers reserve far more address space than this limit allows, so a binary built with
    // them could not run under it.
    const Outcome run = Lyrscan(arguments, limited, LYRSCAN_UNSANITIZED_BINARY);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "lyrscan: " + big + ": Not enough memory\n");
    EXPECT_NE(run.out.find("How I wonder what you are"), std::string::npos);
    EXPECT_NE(run.out.find("Amazing grace! How sweet the sound"), std::string::npos);
    if (json_form) {
      ASSERT_EQ(run.records.size(), 3u);
      // The failed song keeps its place between the two good ones, so records still match the
      // arguments by index.
      EXPECT_EQ(run.records[1]["path"], big);
      EXPECT_EQ(run.records[1]["ok"], false);
    }
  }
  // The control run: the same file without the limit must read, which shows that the failure above
  // came from the memory and not from the song.
  const Outcome unlimited = Lyrscan({"--json", big}, {}, LYRSCAN_UNSANITIZED_BINARY);
  ASSERT_EQ(unlimited.records.size(), 1u) << "with memory enough the song reads";
  // At least, not exactly, because the line breaks of the layout are added to the text.
  EXPECT_GE(unlimited.records[0]["lyrics"].get<std::string>().size(), 40u << 20);
}

TEST_F(Command, PrintsTextByDefault) {
  const Outcome run = Lyrscan({Demo("amazing-grace.kar")});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.starts_with("== " + Demo("amazing-grace.kar") +
                                  "\nTitle:    Amazing Grace\nAuthor:   John Newton\nLanguage: ENG\n\n"
                                  "Amazing grace! How sweet the sound \n"))
      << run.out;
  // The lyrics carry \r\n in JSON; the text form must end its lines with \n alone.
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
}

// Text from a song never reaches the terminal as a control: C0 but the line
// breaks of the layout, DEL and C1 are shown as \xNN. JSON keeps the text.
TEST_F(Command, ShowsControlCharactersEscapedInText) {
  const std::string path = Write(
      "controls.kar", Song("\x1b[2JClear", "Bell\x07\x7f", {"tab\there", "cr\ronly", "undefined \x8d"}, "EN\x1b"));
  const Outcome text = Lyrscan({path});
  // The carriage return inside a lyric line is the song's own and is shown as \x0d, while the
  // breaks between lines belong to the layout and stay real. Byte 8D, undefined in 1252, becomes
  // U+008D, a C1 control, and so is escaped as well.
  EXPECT_EQ(text.out, "== " + path +
                          "\nTitle:    \\x1b[2JClear\nAuthor:   Bell\\x07\\x7f\nLanguage: EN\\x1b\n\n"
                          "tab\\x09here\ncr\\x0donly\nundefined \\x8d\n\n");
  // C2 9B is the UTF-8 form of U+009B, a one-character way to start a terminal sequence; looking
  // for ESC alone would miss it. The literal is split because the digits of "31m" would otherwise
  // be taken into the hex escape.
  const Outcome utf8 =
      Lyrscan({"--codepage", "65001", Write("c1.kar", Song(std::string("CSI \xC2\x9B") + "31m", "A", {}))});
  EXPECT_NE(utf8.out.find("Title:    CSI \\x9b31m\n"), std::string::npos) << utf8.out;

  const Outcome json_run = Lyrscan({"--json", path});
  ASSERT_EQ(json_run.records.size(), 1u);
  // The parser has already undone the JSON escapes, so this compares the song's real characters.
  EXPECT_EQ(json_run.records[0]["title"], "\x1b[2JClear");
  EXPECT_EQ(json_run.records[0]["lyrics"], "tab\there\r\ncr\ronly\r\nundefined \u008d\r\n\r\n");
}

// A usage error is one line on stderr, "lyrscan:" first and the help named
// last, nothing on stdout and status 2; a number is taken only whole and
// decimal, never its leading digits.
TEST_F(Command, EveryUsageErrorIsOneLineAndStatusTwo) {
  const std::string twinkle = Demo("twinkle.kar");
  // Several numbers would pass if they wrapped round: 17179869184 is 2^34, and times 2^30 that
  // makes 2^64, which is 0 in 64 bits. In {"--codepage", twinkle} the path is taken as the
  // option's value and refused as a number. The empty list is the command with no arguments at
  // all.
  const std::vector<std::string> cases[] = {
      {},
      {"--codepage", "4294968548", twinkle},  // 1252 past 2^32
      {"--codepage", "1252.5", twinkle},
      {"--codepage", "1252 ", twinkle},
      {"--codepage", " 1252", twinkle},
      {"--codepage", "+1252", twinkle},
      {"--codepage", "99999", twinkle},
      {"--codepage", "automatic", twinkle},
      {"--codepage", twinkle},
      {"--bogus", twinkle},
      {"--completions", "tcsh"},
      {"--max-file-size", "1T", twinkle},
      {"--max-file-size", "0x10", twinkle},
      {"--max-file-size", "17179869184G", twinkle},
      {"--html", "--json", twinkle},
      {"search", "--limit", "0x10", "twinkle"},
      {"search", "--limit", "0", "twinkle"},
      {"search", "--limit", "99999999999999999999999", "twinkle"},
      {"search", "--color=sometimes", "twinkle"},
      {"search", "--db"},
      {"search"},
      {"index", "--threads", "-1"},
      {"index", "--batch", "1e3"},
      {"songbook", "extra"},
      {"help", "nope"},
      {"help", "index", "search"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    std::string named;
    // The brackets make stray spaces visible in a failure message: [1252 ] and [ 1252] would
    // otherwise look alike.
    for (const std::string& word : arguments) named += "[" + word + "]";
    SCOPED_TRACE(named);
    const Outcome run = Lyrscan(arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("lyrscan: ")) << run.err;
    // With the prefix checked above, one line break in all of stderr means one message, with no
    // help text printed after it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("help"), std::string::npos) << run.err;
  }
}

// Every command answers --help and --version in one style, whatever else is
// missing from the line, through the same checked output as its results.
TEST_F(Command, EveryCommandExplainsItself) {
  // The empty string stands for the program itself without a subcommand.
  for (const std::string command : {"", "index", "search", "songbook", "help"}) {
    SCOPED_TRACE("lyrscan " + command);
    const auto line = [&](const std::string& option) {
      // The empty name is left out rather than passed on, since an empty word would reach the
      // program as an argument of its own.
      return command.empty() ? std::vector<std::string>{option} : std::vector<std::string>{command, option};
    };
    const Outcome help = Lyrscan(line("--help"));
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_TRUE(help.out.starts_with("Usage: lyrscan" + (command.empty() ? "" : " " + command) + " ")) << help.out;
    for (const char* section : {"\nOptions:\n", "\nExit status:\n  0 ", "\nExamples:\n  lyrscan "}) {
      EXPECT_NE(help.out.find(section), std::string::npos) << section << " in\n" << help.out;
    }
    // The search is case-sensitive, so these match type names in capitals and not ordinary words
    // such as "text".
    for (const char* jargon : {"TEXT", "UINT", "INT in", "[Option"}) {
      EXPECT_EQ(help.out.find(jargon), std::string::npos) << jargon << " in\n" << help.out;
    }
    if (!command.empty()) {
      // Both ways of asking must give the same bytes. The program's own help has no name to ask
      // for and is compared after the loop.
      EXPECT_EQ(Lyrscan({"help", command}).out, help.out);
    }
    for (const char* option : {"-h", "--version"}) {
      const Outcome run = Lyrscan(line(option));
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(Lyrscan(line("--version")).out, "lyrscan " LYRSCAN_VERSION "\n");

    const Outcome full = Lyrscan(line("--help"), {Stdout::kDevFull});
    EXPECT_EQ(full.status, 3);
    EXPECT_EQ(full.err, "lyrscan: cannot write output: No space left on device\n");
    // SIGPIPE has to be ignored here, or the signal would end the command before it could report
    // the error and return 3.
    const Outcome gone = Lyrscan(line("--help"), {Stdout::kVanishedReader, true});
    EXPECT_EQ(gone.status, 3);
    EXPECT_EQ(gone.err, "lyrscan: cannot write output: Broken pipe\n");
  }
  const Outcome program = Lyrscan({"help"});
  EXPECT_EQ(program.out, Lyrscan({"--help"}).out);
  // The line break and two spaces tie each name to the start of an entry in the list; the bare
  // word could also occur in running text.
  for (const char* command : {"\n  index ", "\n  search ", "\n  songbook ", "\n  help "}) {
    EXPECT_NE(program.out.find(command), std::string::npos) << command;
  }
}

// The corpus as strings, ready to be used as arguments. Empty when no corpus is given, and the
// tests that need one then skip themselves.
std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  for (const fs::path& path : lyrscan::testing::CorpusFiles()) files.push_back(path.string());
  return files;
}

// Real songs from a corpus folder, when one is given: every file gives a
// parse result, nothing crashes.
TEST_F(Command, ReadsEveryFileOfTheCorpus) {
  const std::vector<std::string> files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "LYRSCAN_CORPUS is not set";
  std::vector<std::string> arguments = {"--json"};
  arguments.insert(arguments.end(), files.begin(), files.end());
  // The whole corpus goes through a single run, so the time limit covers all its files together.
  const Outcome run = Lyrscan(arguments);
  // Status 1 is allowed because a file without lyrics is reported that way. Any other value, such
  // as 128 plus a signal's number after a crash, fails.
  EXPECT_TRUE(run.status == 0 || run.status == 1) << "status " << run.status << "\n" << run.err;
  ASSERT_EQ(run.records.size(), files.size());
  int karaoke = 0;
  for (const json& record : run.records) {
    EXPECT_EQ(record["ok"], true) << record["path"];
    karaoke += record["is_karaoke"].get<bool>() ? 1 : 0;
  }
  std::cout << karaoke << " of " << files.size() << " corpus files are karaoke\n";
}

// Over the corpus, --codepage auto changes a song's text only where the
// rule by language read Russian words as Western ones, or other text (UTF-8,
// Vietnamese) as 1252.
TEST_F(Command, DetectionChangesOnlyMisreadSongsOfTheCorpus) {
  const std::vector<std::string> files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "LYRSCAN_CORPUS is not set";
  std::vector<std::string> arguments = {"--json"};
  arguments.insert(arguments.end(), files.begin(), files.end());
  const Outcome by_rule = Lyrscan(arguments);
  // Goes in right after "--json", ahead of the file names; otherwise the two runs have the same
  // arguments in the same order.
  arguments.insert(arguments.begin() + 1, {"--codepage", "auto"});
  const Outcome detected = Lyrscan(arguments);
  ASSERT_EQ(by_rule.records.size(), files.size());
  ASSERT_EQ(detected.records.size(), files.size());
  // The two runs are compared file by file through the index, which the size checks above make
  // valid.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const json& before = by_rule.records[i];
    const json& after = detected.records[i];
    SCOPED_TRACE(files[i]);
    // The one song expected to change to 1251: its tag says English while its words are Russian.
    // It is checked by a known phrase and then leaves the loop, since a change to 1251 in any
    // other file is a failure below.
    if (fs::path(files[i]).filename() == "kakdela_song_20.kar") {
      EXPECT_EQ(before["charset"], 1) << "tagged English";
      EXPECT_EQ(after["code_page"], 1251);
      EXPECT_NE(after["lyrics"].get<std::string>().find("На заре"), std::string::npos);
      continue;
    }
    if (after["code_page"] != before["code_page"]) {
      // The same bytes, read right: what the rule read is their 1252 reading.
      const unsigned code_page = after["code_page"].get<unsigned>();
      EXPECT_NE(code_page, 1251u) << "a Russian song untagged";
      for (const char* key : {"title", "author", "lyrics"}) {
        const std::string text = after[key].get<std::string>();
        const std::string misread = before[key].get<std::string>();
        if (code_page == 1258) {  // decoding joins a letter and its tone mark: no way back to the bytes
          // What can still be compared is the number of lines, which decoding does not alter.
          EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::count(misread.begin(), misread.end(), '\n'));
          continue;
        }
        // Turns the detected text back into the song's bytes and reads those as 1252, which must
        // give what the rule printed. For é in UTF-8 the bytes are C3 A9, and 1252 reads them as
        // Ã©. Equality shows that the two runs saw the same bytes and differ only in how they read
        // them.
        EXPECT_EQ(lyrscan::DecodeCodePage(lyrscan::EncodeCodePage(text, code_page), 1252), misread) << key;
      }
      continue;
    }
    // The same code page was chosen both times, so the text must be identical: detection may
    // change how a song is read only by changing its page.
    EXPECT_EQ(after["title"], before["title"]);
    EXPECT_EQ(after["author"], before["author"]);
    EXPECT_EQ(after["lyrics"], before["lyrics"]);
    EXPECT_EQ(after["code_page"], before["code_page"]);
  }
}

}  // namespace
