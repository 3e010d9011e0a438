// lyrscan index, search and songbook, run as a user runs them over songs
// made for the purpose.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/index/database.h"
#include "tests/index/lyric_song.h"
#include "tests/index/run_lyrscan.h"
#include "tests/support/corpus.h"
#include "tests/support/files.h"
#include "tests/support/json.h"
#include "text/utf8.h"
#include "tools/lyric_event_songs.h"
#include "tools/song_generator.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using lyrscan::test::LyricSong;
using lyrscan::test::MakeLyricSong;
using lyrscan::test::Outcome;

// The queries below lean on this wording: `don't` and `rock-n-roll` carry characters that a query
// syntax could take as its own, and `keeper` stands near `quartz` but far from `tonight`.
const LyricSong kLighthouse{"Lighthouse Serenade", "Marina Keel",
                            "the keeper sings of quartz and harbour don't stop the rock-n-roll tonight"};
// Gives no language or code page, so it shows what a song gets by default. The accents sit in both
// author and lyrics, so that unaccented queries are tried on each.
const LyricSong kCafe{"Paris Morning", "Élodie Brun", "un café crème au soleil du matin"};
// The text here is UTF-8; the last two values are the song's language and the code page. Finding
// it by a Cyrillic word proves the way back from 1251.
const LyricSong kFirTree{"В лесу родилась ёлочка", "Раиса Кудашева", "в лесу родилась ёлочка в лесу она росла", "RUS",
                         1251};

using lyrscan::testing::JsonLines;

// Counts line ends, not lines: a message without a closing newline counts 0, so a test that
// expects 1 also demands the newline.
int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// GoogleTest builds a new fixture object for each test, so each one starts with its own scratch
// folder, an empty `songs` folder and no index.
class IndexCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(songs_);
    // Other users must be able to enter and read the scratch folder, because one case of
    // SaysSoInOneLineWhereItCannotWrite runs lyrscan as user 65534 over the songs in it.
    fs::permissions(scratch_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  }

  // `name` may hold folders, as in "french/cafe.KAR"; the missing ones are made first. Writing to
  // a name already in use is how a test changes a song.
  fs::path Write(const fs::path& name, const lyrscan::songs::Bytes& bytes) {
    const fs::path path = songs_ / name;
    fs::create_directories(path.parent_path());
    lyrscan::songs::WriteBytes(path.string(), bytes);
    return path;
  }

  // The folder of songs most tests index: three karaoke songs in letter
  // cases of their extensions, a MIDI file without lyrics, a file that is no
  // MIDI file and others that are no songs.
  void WriteCollection() {
    // An index run over these counts three indexed, one without lyrics and one unreadable: five
    // files in all, which the expected summaries below add up to.
    Write("lighthouse.kar", MakeLyricSong(kLighthouse));
    Write("french/cafe.KAR", MakeLyricSong(kCafe));
    Write("russian/elka.Mid", MakeLyricSong(kFirTree));
    lyrscan::songs::SongShape plain;
    plain.karaoke = false;
    Write("plain.midi", lyrscan::songs::GenerateSong(plain));
    Write("broken.kar", {'n', 'o', 't', ' ', 'M', 'I', 'D', 'I'});
    // A proper song under a name that is no song's: if the extension were not looked at, four
    // files would be indexed and `quartz` would find this one too.
    Write("notes.txt", MakeLyricSong(kLighthouse));
  }

  // Waits for lyrscan to end and hands back its status and both outputs. It adds no --db, so tests
  // of the default index or of another database call it directly.
  Outcome Run(const std::vector<std::string>& arguments, const lyrscan::test::RunOptions& options = {}) {
    return lyrscan::test::Lyrscan(scratch_, arguments, options);
  }
  // With no arguments it indexes the whole songs folder, so it cannot stand for a bare `lyrscan
  // index`; that test goes through Run. The list is taken by value because --db is put in front of
  // it.
  Outcome Index(std::vector<std::string> arguments = {}) {
    if (arguments.empty()) arguments.push_back(songs_.string());
    arguments.insert(arguments.begin(), {"index", "--db", database_.string()});
    return Run(arguments);
  }
  // Builds `search --db FILE`, then the options, then the words. Passing {} for the options drops
  // --json and gives the text a user reads.
  Outcome Search(const std::vector<std::string>& words, std::vector<std::string> arguments = {"--json"}) {
    arguments.insert(arguments.begin(), {"search", "--db", database_.string()});
    arguments.insert(arguments.end(), words.begin(), words.end());
    return Run(arguments);
  }
  // The file names (not paths) a search finds.
  std::set<std::string> Found(const std::string& query) {
    // A search ends with 0 when it found something and 1 when it found nothing; any other status
    // is a failure. The check after the loop ties the status to the hits printed.
    const Outcome run = Search({query});
    EXPECT_TRUE(run.status == 0 || run.status == 1) << query << ": " << run.err;
    std::set<std::string> names;
    // File names go into a set, so order and repeats are lost: tests of ranking read the JSON
    // lines themselves.
    for (const json& hit : JsonLines(run.out)) names.insert(fs::path(hit["path"].get<std::string>()).filename());
    EXPECT_EQ(run.status, names.empty() ? 1 : 0) << query;
    return names;
  }

  // The index as SQLite sees it: whole, and its full-text index in step.
  void ExpectSound() {
    // The ASSERTs here leave this helper only; the calling test goes on after a failure. The
    // database is opened for writing because the full-text check is sent as an INSERT.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(database_.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    lyrscan::index::Connection connection(raw);
    // SQLite keeps tokenizers per connection, so the one the index uses must be registered on this
    // new connection before its full-text table is touched.
    lyrscan::index::RegisterFoldTokenizer(raw);
    lyrscan::index::Statement check(raw, "PRAGMA integrity_check");
    ASSERT_TRUE(check.Step());
    EXPECT_EQ(check.Text(0), "ok");
    // No row is added: FTS5 takes text inserted into the column named after the table as a
    // command. An index that fails the check makes the statement fail, which is expected to
    // surface as an exception.
    EXPECT_NO_THROW(lyrscan::index::Execute(raw, "INSERT INTO texts_index(texts_index) VALUES('integrity-check')"));
  }

  // Counts rows of `songs`, which also holds files without lyrics and unreadable ones; "state = 0"
  // narrows it to those indexed. `where` is pasted into the SQL as it stands, so pass fixed
  // conditions. The default "1" is true for any row.
  std::int64_t Rows(const char* where = "1") {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open_v2(database_.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    lyrscan::index::Connection connection(raw);
    lyrscan::index::Statement count(raw, std::string("SELECT count(*) FROM songs WHERE ") + where);
    count.Step();
    return count.Int(0);
  }

  // `count` small generated karaoke songs by one author.
  void WriteMany(int count) {
    for (int i = 0; i < count; ++i) {
      lyrscan::songs::SongShape shape;
      shape.notes = 40;
      shape.syllables = 20;
      // A seed and a title of its own make each song differ from the others, so none is a copy of
      // another.
      shape.seed = static_cast<std::uint32_t>(i + 1);
      shape.title = "Batch Song " + std::to_string(i);
      // The shared author lets the query `author:batch` reach all of these songs at once.
      shape.author = "Batch Singer";
      Write("many/song" + std::to_string(i) + ".kar", lyrscan::songs::GenerateSong(shape));
    }
  }

  // A slow run: batches of five files, one reading thread, each commit named.
  std::unique_ptr<lyrscan::test::Child> StartIndexInSmallBatches() {
    // Returns while the run is still going. It writes to the same database that Search, Rows and
    // ExpectSound open, and --verbose prints the "committed N files" lines that tests wait for to
    // know how far it has come.
    return std::make_unique<lyrscan::test::Child>(
        scratch_, std::vector<std::string>{"index", "--db", database_.string(), "--batch", "5", "--threads", "1",
                                           "--verbose", songs_.string()});
  }

  // Members are initialized in the order they are declared, and each path is built from one above
  // it, so this order must stay. The index lies beside `songs`, not in it, so a walk over the
  // songs does not meet it.
  lyrscan::testing::TempFolder folder_{"lyrscan-index"};
  fs::path scratch_ = folder_.Path();
  fs::path songs_ = scratch_ / "songs";
  fs::path database_ = scratch_ / "index.sqlite";
};

TEST_F(IndexCommand, FindsSongsByTheirWordsAsTyped) {
  WriteCollection();
  const Outcome run = Index();
  ASSERT_EQ(run.status, 0) << run.err;
  // Three karaoke songs, plain.midi without lyrics and broken.kar unreadable; notes.txt appears in
  // no count. An unreadable file inside the folder leaves the status at 0.
  EXPECT_EQ(run.out, "indexed 3, unchanged 0, no lyrics 1, unreadable 1, removed 0\n");
  EXPECT_EQ(run.err, "") << "no progress line when stderr is no terminal";

  // `quartz NOT tonight` tells words from operators: the lighthouse song holds both, so an
  // exclusion would find nothing. In the NEAR cases two words, `sings of`, stand between `keeper`
  // and `quartz`, within the 3 allowed, while far more than three part `keeper` from `tonight`.
  const struct {
    const char* query;
    std::set<std::string> found;
  } cases[] = {
      {"serenade", {"lighthouse.kar"}},  // a title word
      {"quartz", {"lighthouse.kar"}},    // a lyric word
      {"keel", {"lighthouse.kar"}},      // the author
      {"росла", {"elka.Mid"}},           // from code page 1251
      {"ЁЛОЧКА", {"elka.Mid"}},
      {"елочка", {"elka.Mid"}},  // "ё" written "е"
      {"кудашева", {"elka.Mid"}},
      {"cafe", {"cafe.KAR"}},  // "café"
      {"CAFÉ", {"cafe.KAR"}},
      {"elodie", {"cafe.KAR"}},
      {"don't", {"lighthouse.kar"}},  // characters FTS5 reads as syntax, inside plain words
      {"rock-n-roll", {"lighthouse.kar"}},
      {"soleil,", {"cafe.KAR"}},
      {"dont", {"lighthouse.kar"}},  // apostrophes and inner hyphens fold
      {"rocknroll", {"lighthouse.kar"}},
      {"quartz soleil", {"lighthouse.kar", "cafe.KAR"}},  // words: the songs holding most of them
      {"quartz OR soleil", {"lighthouse.kar", "cafe.KAR"}},
      {"\"keeper sings\"", {"lighthouse.kar"}},
      {"\"sings keeper\"", {}},
      {"author:keel", {"lighthouse.kar"}},
      {"title:keel", {}},
      {"harb*", {"lighthouse.kar"}},
      {"лес*", {"elka.Mid"}},
      {"quartz NOT tonight", {"lighthouse.kar"}},  // capitals sung in a line are words
      {"NEAR(keeper quartz, 3)", {"lighthouse.kar"}},
      {"NEAR(keeper tonight, 3)", {}},
  };
  // Whole sets are compared, so a song found too many fails a case just as a missing one does.
  for (const auto& c : cases) EXPECT_EQ(Found(c.query), c.found) << c.query;
}

TEST_F(IndexCommand, PrintsEachHitWithItsSongAndTheWordsAround) {
  WriteCollection();
  ASSERT_EQ(Index().status, 0);

  const Outcome json_run = Search({"cafe"});
  ASSERT_EQ(json_run.status, 0) << json_run.err;
  const std::vector<json> hits = JsonLines(json_run.out);
  ASSERT_EQ(hits.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& item : hits[0].items()) keys.push_back(item.key());
  // The JSON type used here keeps keys in the order read, so this fixes the order of the fields as
  // well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "title", "author", "language", "lang", "range", "common_low_key",
                                            "common_high_key", "score", "snippet", "paths"}));
  EXPECT_EQ(hits[0]["path"], (songs_ / "french/cafe.KAR").string());
  EXPECT_EQ(hits[0]["title"], "Paris Morning");
  EXPECT_EQ(hits[0]["author"], "Élodie Brun");
  // kCafe names no language, so this is what such a song is shown with, although its words are
  // French.
  EXPECT_EQ(hits[0]["language"], "ENG");
  EXPECT_EQ(hits[0]["lang"], "en");
  // A song held in one file still lists that file under `paths`, so a reader of the JSON need not
  // treat it apart.
  EXPECT_EQ(hits[0]["paths"], json::array({(songs_ / "french/cafe.KAR").string()}));
  EXPECT_GT(hits[0]["score"].get<double>(), 0);
  // The lyrics are short enough to be shown whole, and the JSON carries them without any marks
  // around the word found.
  EXPECT_EQ(hits[0]["snippet"], "un café crème au soleil du matin");

  // Without --json a hit is three lines: the path, then title, author and range, then the words
  // around. Comparing the whole output also shows that no bold codes reach a pipe or file.
  const Outcome text = Search({"росла"}, {});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            (songs_ / "russian/elka.Mid").string() +
                "\n  В лесу родилась ёлочка - Раиса Кудашева (C4-G4)\n  в лесу родилась ёлочка в лесу она росла\n");

  // On a terminal the word found is wrapped in the codes for bold and reset. A part is looked for
  // rather than the whole text compared, since a terminal may change line ends.
  const std::string shown = lyrscan::test::LyrscanOnTerminal({"search", "--db", database_.string(), "росла"});
  EXPECT_NE(shown.find("она \033[1mросла\033[0m"), std::string::npos) << shown;
}

// Bold marks the words found only where it can show: --color, then NO_COLOR
// (set and not empty) and TERM=dumb for auto.
TEST_F(IndexCommand, ShowsTheWordsFoundInBoldOnlyWhereAsked) {
  WriteCollection();
  ASSERT_EQ(Index().status, 0);
  // ESC[1m turns bold on and ESC[0m resets it; both must hug the word for a case to count as
  // shown.
  const std::string bold = "\033[1mquartz\033[0m";
  using Environment = std::map<std::string, std::optional<std::string>>;
  // An empty NO_COLOR behaves as if it were not set, and an explicit --color wins over both the
  // environment and the kind of output. `shown` is the outcome expected of the bold marks.
  const struct {
    const char* name;
    std::vector<std::string> options;
    Environment environment;
    bool terminal;
    bool shown;
  } cases[] = {
      {"a terminal", {}, {}, true, true},
      {"a file", {}, {}, false, false},
      {"NO_COLOR set", {}, {{"NO_COLOR", "1"}}, true, false},
      {"NO_COLOR empty", {}, {{"NO_COLOR", ""}}, true, true},
      {"TERM=dumb", {}, {{"TERM", "dumb"}}, true, false},
      {"--color=never on a terminal", {"--color=never"}, {}, true, false},
      {"--color always to a file", {"--color", "always"}, {}, false, true},
      {"--color=always over NO_COLOR", {"--color=always"}, {{"NO_COLOR", "1"}}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"search", "--db", database_.string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("quartz");
    std::string shown;
    // The terminal helper hands back just the text shown, so the exit status is checked only on
    // the other branch.
    if (c.terminal) {
      shown = lyrscan::test::LyrscanOnTerminal(arguments, c.environment);
    } else {
      lyrscan::test::RunOptions options;
      options.environment = c.environment;
      const Outcome run = Run(arguments, options);
      EXPECT_EQ(run.status, 0) << run.err;
      shown = run.out;
    }
    // Without this a run that printed nothing would pass the cases that expect no bold.
    EXPECT_NE(shown.find("quartz"), std::string::npos) << shown;
    EXPECT_EQ(shown.find(bold) != std::string::npos, c.shown) << shown;
    // Looks for any escape character, so that where bold is off no other terminal code slips
    // through either.
    EXPECT_EQ(shown.find('\033') != std::string::npos, c.shown) << shown;
  }
}

// The index keeps the folders it was given, so that `lyrscan index` alone
// brings all of them up to date; a name that led nowhere is not kept.
TEST_F(IndexCommand, ReadsTheFoldersItHoldsWhenNoneIsNamed) {
  // Run directly with no folder, since the Index helper would fill in the songs folder.
  const std::vector<std::string> alone = {"index", "--db", database_.string()};
  const std::string none = "lyrscan: the index " + database_.string() +
                           " holds no folders yet; name them: lyrscan index --db " + database_.string() +
                           " FOLDER...\n";
  const Outcome missing = Run(alone);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, none);
  EXPECT_FALSE(fs::exists(database_)) << "no index is made to say so";
  // This run names a folder that does not exist and fails; the bare run after it must give the
  // same message as when there was no index at all.
  ASSERT_EQ(Index({(songs_ / "typo").string()}).status, 1);
  const Outcome empty = Run(alone);
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, none) << "a name that led nowhere is not kept";

  const fs::path first = songs_ / "first";
  const fs::path second = songs_ / "second";
  Write("first/lighthouse.kar", MakeLyricSong(kLighthouse));
  Write("second/cafe.kar", MakeLyricSong(kCafe));
  // Two separate runs, one folder each: the second must add to the folders held, not replace them.
  ASSERT_EQ(Index({first.string()}).status, 0);
  ASSERT_EQ(Index({second.string()}).status, 0);

  // One change in each folder, so the bare run can get its counts right only by walking both:
  // elka.kar is new in `first`, lighthouse.kar there is unchanged, and cafe.kar is gone from
  // `second`.
  Write("first/elka.kar", MakeLyricSong(kFirTree));
  fs::remove(second / "cafe.kar");
  const Outcome again = Run(alone);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "indexed 1, unchanged 1, no lyrics 0, unreadable 0, removed 1\n");
  EXPECT_EQ(Found("ёлочка"), (std::set<std::string>{"elka.kar"}));
  EXPECT_EQ(Found("cafe"), (std::set<std::string>{}));
}

TEST_F(IndexCommand, DrawsProgressOnlyOnATerminal) {
  WriteCollection();
  const std::string shown = lyrscan::test::LyrscanOnTerminal({"index", "--db", database_.string(), songs_.string()});
  // Five is the number of files with a song's extension; notes.txt is left out of the total too.
  // The first test checks the other side, an empty stderr away from a terminal.
  EXPECT_NE(shown.find(" of 5 files"), std::string::npos) << shown;
  EXPECT_NE(shown.find("indexed 3, unchanged 0"), std::string::npos) << shown;
}

TEST_F(IndexCommand, RanksTitleAndAuthorAboveLyricsAndStopsAtTheLimit) {
  // The word stands twice in these lyrics but once in the other songs' title or author, so
  // counting occurrences alone would not give the order expected below.
  Write("in-lyrics.kar", MakeLyricSong({"Evening Tide", "Sam Rowe", "lights of the harbour over the harbour wall"}));
  Write("in-title.kar", MakeLyricSong({"Harbour Lights", "Ann Vale", "the boats come home at night"}));
  Write("in-author.kar", MakeLyricSong({"Grey Morning", "Harbour Choir", "the fog lies on the water"}));
  ASSERT_EQ(Index().status, 0);

  const Outcome all = Search({"harbour"});
  std::vector<std::string> order;
  for (const json& hit : JsonLines(all.out)) order.push_back(fs::path(hit["path"].get<std::string>()).filename());
  EXPECT_EQ(order, (std::vector<std::string>{"in-title.kar", "in-author.kar", "in-lyrics.kar"}));

  // The limit must cut after ranking: the single hit left has to be the best one, not the first
  // one stored.
  const Outcome first = Search({"harbour"}, {"--json", "--limit", "1"});
  ASSERT_EQ(JsonLines(first.out).size(), 1u);
  EXPECT_EQ(JsonLines(first.out)[0]["title"], "Harbour Lights");
}

TEST_F(IndexCommand, AMalformedQueryGetsOneLineAndStatusTwo) {
  WriteCollection();
  ASSERT_EQ(Index().status, 0);
  // Each query breaks off or misplaces some piece of the syntax, and --syntax asks for it to be
  // read as such. The last one carries a newline and an escape code, so a message that quoted it
  // raw would spread over two lines and colour the terminal.
  for (const char* query : {"\"unclosed", "OR", "quartz AND", "(quartz", "NEAR(quartz", "title:", "*", "quartz)",
                            "\"two\nlines \x1b[31mred"}) {
    const Outcome run = Search({query}, {"--syntax"});
    // Status 2 sets a malformed query apart from 1, which a search that finds nothing returns.
    EXPECT_EQ(run.status, 2) << query << ": " << run.err;
    EXPECT_EQ(run.out, "") << query;
    EXPECT_EQ(Lines(run.err), 1) << query << ": " << run.err;
    EXPECT_TRUE(run.err.starts_with("lyrscan: ")) << run.err;
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << "the terminal is not driven by the query";
  }
}

TEST_F(IndexCommand, ReadsAgainOnlyWhatChangedAndDropsWhatVanished) {
  WriteCollection();
  // The first run fills the index; the second, over untouched files, must read nothing again, so
  // all five count as unchanged.
  ASSERT_EQ(Index().out, "indexed 3, unchanged 0, no lyrics 1, unreadable 1, removed 0\n");
  EXPECT_EQ(Index().out, "indexed 0, unchanged 5, no lyrics 0, unreadable 0, removed 0\n")
      << "files without lyrics and unreadable ones are remembered";

  // Touched: same bytes, a new time. Changed: new words. Deleted. Added.
  const fs::path lighthouse = songs_ / "lighthouse.kar";
  // UTIME_OMIT leaves the access time alone; the second entry sets the modification time to a
  // fixed moment, with a part in nanoseconds, while the bytes stay the same.
  const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(utimensat(AT_FDCWD, lighthouse.c_str(), times, 0), 0);
  Write("french/cafe.KAR", MakeLyricSong({"Paris Evening", "Élodie Brun", "un thé vert sous la lune"}));
  fs::remove(songs_ / "russian/elka.Mid");
  Write("new.kar", MakeLyricSong({"New Arrival", "Tom Finch", "a sparrow on the wire"}));

  const Outcome second = Index();
  EXPECT_EQ(second.status, 0) << second.err;
  // Indexed are the touched lighthouse.kar, the changed cafe.KAR and new.kar, so a new time alone
  // is enough to have a file read again. Unchanged are plain.midi and broken.kar; elka.Mid is the
  // one removed.
  EXPECT_EQ(second.out, "indexed 3, unchanged 2, no lyrics 0, unreadable 0, removed 1\n");
  EXPECT_EQ(Found("quartz"), std::set<std::string>{"lighthouse.kar"});
  // The old words of a changed song must leave the full-text index along with its old title.
  EXPECT_EQ(Found("cafe"), std::set<std::string>{});
  EXPECT_EQ(Found("the"), (std::set<std::string>{"lighthouse.kar", "cafe.KAR", "new.kar"}));  // "thé"
  EXPECT_EQ(Found("росла"), std::set<std::string>{});
  EXPECT_EQ(Found("sparrow"), std::set<std::string>{"new.kar"});
  ExpectSound();
}

TEST_F(IndexCommand, DropsOnlyWhatVanishedUnderTheFoldersItWasGiven) {
  Write("a/one.kar", MakeLyricSong({"First Light", "Ann", "morning bells"}));
  Write("b/two.kar", MakeLyricSong({"Second Wind", "Bob", "evening bells"}));
  ASSERT_EQ(Index({(songs_ / "a").string(), (songs_ / "b").string()}).status, 0);

  // `b` is not named in this run, so its song is neither counted nor dropped, as the search that
  // follows shows.
  EXPECT_EQ(Index({(songs_ / "a").string()}).out, "indexed 0, unchanged 1, no lyrics 0, unreadable 0, removed 0\n");
  EXPECT_EQ(Found("bells"), (std::set<std::string>{"one.kar", "two.kar"}));

  // A folder given that cannot be read (a disk not mounted) keeps its songs.
  fs::rename(songs_ / "b", songs_ / "b-away");
  const Outcome missing = Index({(songs_ / "b").string()});
  EXPECT_EQ(missing.status, 1);
  // The folder itself counts as the one unreadable entry. Dropping its songs here would empty the
  // index whenever a disk is away.
  EXPECT_EQ(missing.out, "indexed 0, unchanged 0, no lyrics 0, unreadable 1, removed 0\n");
  EXPECT_NE(missing.err.find("cannot read " + (songs_ / "b").string()), std::string::npos) << missing.err;
  EXPECT_EQ(Found("evening"), std::set<std::string>{"two.kar"});

  // A parent given: what is gone beneath it goes.
  EXPECT_EQ(Index().out, "indexed 1, unchanged 1, no lyrics 0, unreadable 0, removed 1\n");
  // The song is now found at its new place: b-away/two.kar was indexed, b/two.kar removed, and
  // a/one.kar left as it was.
  EXPECT_EQ(Found("evening"), std::set<std::string>{"two.kar"});
}

TEST_F(IndexCommand, WalksPastLinkLoopsPipesAndBrokenLinks) {
  Write("deep/song.kar", MakeLyricSong(kLighthouse));
  // The target is relative to the link's own folder, so deep/loop leads back up to `songs`, and a
  // walk that followed it blindly would never end.
  fs::create_directory_symlink("..", songs_ / "deep/loop");
  // A second way to the same song, which must not be indexed twice.
  fs::create_directory_symlink(songs_ / "deep", songs_ / "again");
  fs::create_symlink(songs_ / "nowhere.kar", songs_ / "broken-link.kar");
  // Opening a named pipe to read normally blocks until someone writes to it, so a run that opened
  // this one like a file would hang.
  ASSERT_EQ(mkfifo((songs_ / "pipe.kar").c_str(), 0644), 0);
  const Outcome run = Index();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "indexed 1, unchanged 0, no lyrics 0, unreadable 1, removed 0\n");
}

TEST_F(IndexCommand, AKilledRunKeepsEveryCommittedBatchAndTheNextOneFinishes) {
  // At five files a batch this makes 300 commits, which leaves room to kill the run after the
  // first 100 files and well before its end.
  constexpr int kSongs = 1500;
  WriteMany(kSongs);
  const auto run = StartIndexInSmallBatches();
  ASSERT_TRUE(run->WaitForErr("committed 100 files\n"));
  // SIGKILL cannot be caught, so the run gets no chance to tidy up: what the next reader finds is
  // what the commits left on disk.
  run->Kill(SIGKILL);
  const Outcome killed = run->Wait();
  ASSERT_EQ(killed.status, 128 + SIGKILL) << "the run ended before it was killed: make it longer";

  std::int64_t last_committed = 0;
  std::istringstream lines(killed.err);
  for (std::string line; std::getline(lines, line);) {
    // The prefix is 19 characters long and stoll stops at the first character that is no digit, so
    // "lyrscan: committed 100 files" gives 100. The last such line wins.
    if (line.starts_with("lyrscan: committed ")) last_committed = std::stoll(line.substr(19));
  }
  ASSERT_GE(last_committed, 100);
  ExpectSound();
  const std::int64_t kept = Rows();
  // A batch may be committed and the run killed before its line is printed, so the index may hold
  // more songs than the last line says, but never fewer.
  EXPECT_GE(kept, last_committed);
  EXPECT_LT(kept, kSongs);
  // A batch is five files and each of these songs has a row, so a remainder would mean that part
  // of a batch was kept.
  EXPECT_EQ(kept % 5, 0) << "whole batches only";
  // The songs found through the full-text index must match the rows of the table. The limit is far
  // above 1500, so it does not cut the count.
  EXPECT_EQ(static_cast<std::int64_t>(JsonLines(Search({"author:batch"}, {"--json", "--limit", "100000"}).out).size()),
            kept);

  const Outcome next = Index();
  EXPECT_EQ(next.status, 0) << next.err;
  // The counts add up to all songs: had 105 been kept, this run would index 1395 and find 105
  // unchanged.
  EXPECT_EQ(next.out, "indexed " + std::to_string(kSongs - kept) + ", unchanged " + std::to_string(kept) +
                          ", no lyrics 0, unreadable 0, removed 0\n");
  EXPECT_EQ(Rows(), kSongs);
  ExpectSound();
}

TEST_F(IndexCommand, ASecondRunOnTheSameIndexWaitsForTheFirst) {
  // Enough songs that the first run is still writing when the second one and the search start.
  constexpr int kSongs = 1500;
  WriteMany(kSongs);
  const auto first = StartIndexInSmallBatches();
  // Once a commit is reported the index exists, holds songs and belongs to the first run. Starting
  // the second run earlier would leave open which of the two goes first.
  ASSERT_TRUE(first->WaitForErr("committed "));
  lyrscan::test::Child second(scratch_, {"index", "--db", database_.string(), songs_.string()});
  // The search must neither wait for the writer nor fail: it answers from the batches committed so
  // far.
  const Outcome meanwhile = Search({"author:batch"}, {"--limit", "1"});  // a reader beside the writer
  EXPECT_EQ(meanwhile.status, 0) << meanwhile.err;
  const Outcome first_done = first->Wait();
  const Outcome second_done = second.Wait();
  EXPECT_EQ(first_done.status, 0) << first_done.err;
  EXPECT_EQ(first_done.out, "indexed 1500, unchanged 0, no lyrics 0, unreadable 0, removed 0\n");
  EXPECT_EQ(second_done.status, 0) << second_done.err;
  EXPECT_NE(second_done.err.find("waiting for it to end"), std::string::npos) << second_done.err;
  // The second run finds all songs unchanged, so it compares files with the index after its wait,
  // not with what the index held when it started.
  EXPECT_EQ(second_done.out, "indexed 0, unchanged 1500, no lyrics 0, unreadable 0, removed 0\n");
  EXPECT_EQ(Rows(), kSongs);
  ExpectSound();
}

TEST_F(IndexCommand, SaysSoInOneLineWhereItCannotWrite) {
  WriteCollection();
  // An ordinary file where a path below expects a folder, so nothing can be made beneath it,
  // whoever runs the test.
  lyrscan::songs::WriteBytes((scratch_ / "a-file").string(), {'x'});
  const fs::path locked = scratch_ / "locked";
  fs::create_directory(locked);
  // Others may enter and list `locked` but not write to it, so user 65534 fails on making the
  // index rather than on reaching the folder.
  fs::permissions(locked, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  const std::string html_under_file = (scratch_ / "a-file" / "book.html").string();
  // The songbook case needs an index to read, so that writing the page is the one thing that can
  // fail.
  ASSERT_EQ(Index().status, 0);

  const struct {
    std::vector<std::string> arguments;
    std::optional<uid_t> user;  // a user who may not write `locked`
    const char* says;
  } cases[] = {
      {{"index", "--db", (scratch_ / "a-file" / "index.sqlite").string(), songs_.string()},
       std::nullopt,
       "cannot make the folder"},
      {{"index", "--db", (locked / "index.sqlite").string(), songs_.string()}, 65534, "Permission denied"},
      {{"songbook", "--db", database_.string(), "-o", html_under_file}, std::nullopt, "cannot write"},
  };
  for (const auto& c : cases) {
    if (c.user && geteuid() != 0) continue;  // only root can become another user
    // The first member of the options is the environment, left as it is; the second is the user to
    // run as, if any.
    const Outcome run = Run(c.arguments, {{}, c.user});
    EXPECT_EQ(run.status, 1) << c.arguments[3] << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.arguments[3];
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  // A failed run must leave nothing behind, neither an empty database nor a helper file beside it.
  EXPECT_TRUE(fs::is_empty(locked));
}

TEST_F(IndexCommand, SearchAndSongbookWithoutAnIndexSayHowToMakeOne) {
  for (const char* command : {"search", "songbook"}) {
    std::vector<std::string> arguments{command, "--db", database_.string()};
    // `search` needs a word to look for; `songbook` takes none.
    if (command == std::string("search")) arguments.push_back("anything");
    const Outcome run = Run(arguments);
    EXPECT_EQ(run.status, 1) << command;
    // The message repeats the path given, so the command it suggests makes the index where this
    // one was looked for.
    EXPECT_EQ(run.err, "lyrscan: no index at " + database_.string() + "; make one with: lyrscan index --db " +
                           database_.string() + " FOLDER...\n");
    EXPECT_FALSE(fs::exists(database_)) << command << " made a database";
  }
}

TEST_F(IndexCommand, LeavesAFileThatIsNoIndexAsItWas) {
  WriteCollection();
  // Two kinds of wrong file are tried: text that is no database at all, and a sound SQLite
  // database that holds someone else's table.
  const fs::path text = scratch_ / "notes.txt";
  lyrscan::songs::WriteBytes(text.string(), {'m', 'y', ' ', 'n', 'o', 't', 'e', 's'});
  const fs::path other = scratch_ / "other.sqlite";
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &raw), SQLITE_OK);
    // The connection lives just to the end of this block, so the database is finished with before
    // its bytes are read for comparison.
    lyrscan::index::Connection connection(raw);
    lyrscan::index::Execute(raw, "CREATE TABLE accounts(name TEXT); INSERT INTO accounts VALUES('mine')");
  }
  for (const fs::path& file : {text, other}) {
    const std::string before = lyrscan::test::Slurp(file);
    for (const char* command : {"index", "search", "songbook"}) {
      std::vector<std::string> arguments{command, "--db", file.string()};
      // `index` gets a folder and `search` a word, so that their arguments are complete and the
      // database is the one thing to object to.
      if (command != std::string("songbook")) arguments.push_back(command == std::string("index") ? songs_ : "x");
      const Outcome run = Run(arguments);
      EXPECT_EQ(run.status, 1) << command << " " << file;
      EXPECT_EQ(Lines(run.err), 1) << run.err;
      EXPECT_NE(run.err.find("is not a lyrscan index"), std::string::npos) << run.err;
      EXPECT_EQ(lyrscan::test::Slurp(file), before) << command << " changed " << file;
      // SQLite keeps a "-wal" file beside a database in write-ahead mode; finding one would mean
      // the command had begun to work on a file that is not its own.
      EXPECT_FALSE(fs::exists(file.string() + "-wal")) << command;
    }
  }
}

TEST_F(IndexCommand, KeepsTheIndexInTheUsersDataFolderByDefault) {
  WriteCollection();
  // A data folder that is not set, or is a relative path, gives way to .local/share under HOME.
  // The homes differ from case to case, so an index made by one cannot satisfy the next.
  const struct {
    std::optional<std::string> data_home;
    const char* home;
    const char* expected;  // under the scratch folder
  } cases[] = {
      {(scratch_ / "data").string(), "home1", "data/lyrscan/index.sqlite"},
      {std::nullopt, "home2", "home2/.local/share/lyrscan/index.sqlite"},
      {"relative/ignored", "home3", "home3/.local/share/lyrscan/index.sqlite"},
  };
  for (const auto& c : cases) {
    lyrscan::test::RunOptions options;
    options.environment["XDG_DATA_HOME"] = c.data_home;
    options.environment["HOME"] = (scratch_ / c.home).string();
    // No --db in either command: the search must arrive at the same default place that the index
    // run chose.
    const Outcome indexed = Run({"index", songs_.string()}, options);
    EXPECT_EQ(indexed.status, 0) << indexed.err;
    EXPECT_TRUE(fs::is_regular_file(scratch_ / c.expected)) << c.expected;
    const Outcome found = Run({"search", "quartz"}, options);
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_TRUE(found.out.starts_with((songs_ / "lighthouse.kar").string() + "\n")) << found.out;
  }
}

TEST_F(IndexCommand, SongbookListsEveryKaraokeSongByAuthorThenTitle) {
  // Authors in mixed letter case, with diacritics and "ё"; the expected order
  // is the one a reader of each alphabet expects.
  const std::vector<LyricSong> expected{
      {"Mamma Mia", "abba", "la"},
      {"Waterloo", "ABBA", "la"},
      {"Yesterday", "Beatles", "la"},
      {"Hymne", "Édith Piaf", "la"},
      {"Zebra Song", "Edwin Starr", "la"},
      {"Roshcha", "Елагин", "ла", "RUS", 1251},
      {"Rechka", "Ёлкин", "ла", "RUS", 1251},
      {"Pole", "Жуков", "ла", "RUS", 1251},
      {"Nameless", "", "la"},
  };
  int file = 0;
  // Files are numbered and written in the reverse of the order expected: "Nameless" becomes 1.kar
  // and "Mamma Mia" 9.kar. Listing them by path or by the order stored would therefore fail.
  for (auto song = expected.rbegin(); song != expected.rend(); ++song) {
    Write("book/" + std::to_string(++file) + ".kar", MakeLyricSong(*song));
  }
  lyrscan::songs::SongShape plain;
  plain.karaoke = false;
  plain.title = "Instrumental";
  Write("book/plain.mid", lyrscan::songs::GenerateSong(plain));
  ASSERT_EQ(Index().status, 0);

  const fs::path page_file = scratch_ / "book.html";
  const Outcome written = Run({"songbook", "--db", database_.string(), "-o", page_file.string()});
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "");
  const std::string page = lyrscan::test::Slurp(page_file);
  // Each title is looked for from where the last one was found, so presence and order are checked
  // together. Sorting by bytes would fail: it puts "Édith Piaf" after "Edwin Starr" and "Ёлкин"
  // before "Елагин".
  std::size_t at = 0;
  for (const LyricSong& song : expected) {
    const std::size_t found = page.find(song.title, at);
    ASSERT_NE(found, std::string::npos) << song.title << " missing or out of order";
    at = found;
  }
  EXPECT_EQ(page.find("Instrumental"), std::string::npos);

  const Outcome printed = Run({"songbook", "--db", database_.string()});
  EXPECT_EQ(printed.status, 0) << printed.err;
  // Without -o the same page goes to standard output, byte for byte.
  EXPECT_EQ(printed.out, page);
}

// The real corpus: rare words of real songs, Latin and Cyrillic, are found.
TEST_F(IndexCommand, FindsRealSongsByRareWordsOfTheirLyrics) {
  const std::optional<fs::path> corpus_folder = lyrscan::testing::CorpusFolder();
  if (!corpus_folder) GTEST_SKIP() << "LYRSCAN_CORPUS is not set";
  const std::string corpus = corpus_folder->string();
  const Outcome first = Index({corpus});
  ASSERT_EQ(first.status, 0) << first.err;
  const Outcome second = Index({corpus});
  // All rows count here, those without lyrics and unreadable ones too, since a second run reports
  // them as unchanged along with the songs.
  const int songs = static_cast<int>(Rows());
  EXPECT_EQ(second.out, "indexed 0, unchanged " + std::to_string(songs) + ", no lyrics 0, unreadable 0, removed 0\n");

  // Words in the lyrics of exactly one song, from the index's own vocabulary.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(database_.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  lyrscan::index::Connection connection(raw);
  lyrscan::index::RegisterFoldTokenizer(raw);
  // The `col` kind of fts5vocab has a row for each term and column, where `doc` is the number of
  // texts holding the term there. Made in `temp`, the table belongs to this connection and leaves
  // the index file as it was.
  lyrscan::index::Execute(raw, "CREATE VIRTUAL TABLE temp.words USING fts5vocab(main, texts_index, 'col')");
  int latin = 0;
  int cyrillic = 0;
  lyrscan::index::Statement rare(
      raw, "SELECT term FROM temp.words WHERE col = 'lyrics' AND doc = 1 AND length(term) >= 7 ORDER BY term");
  lyrscan::index::TextFolder folder(raw);
  // Runs until five words of each script are tried. Terms come in order with Latin ones first, so
  // once five of those are done the rest are stepped over on the way to the Cyrillic ones.
  while (rare.Step() && (latin < 5 || cyrillic < 5)) {
    const std::string word = rare.Text(0);
    const bool is_latin = std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    // In UTF-8 the lead bytes D0 and D1 cover U+0400 to U+047F, where the Russian letters lie.
    // Looking at the first letter is enough here.
    const bool is_cyrillic = word.starts_with("\xD0") || word.starts_with("\xD1");
    if (!(is_latin && latin < 5) && !(is_cyrillic && cyrillic < 5)) continue;
    (is_latin ? latin : cyrillic)++;
    const Outcome run = Search({word});
    const std::vector<json> hits = JsonLines(run.out);
    // Other forms of it may find more songs, after its own.
    ASSERT_GE(hits.size(), 1u) << word << ": " << run.err;
    const std::string text = hits[0]["title"].get<std::string>() + " " + hits[0]["author"].get<std::string>();
    lyrscan::index::Statement lyrics(
        raw, "SELECT lyrics FROM texts JOIN songs ON songs.text_id = texts.id WHERE songs.path = ?1");
    // Paths are stored as blobs, and in SQLite a blob never equals a text, so binding the path as
    // text would match no row.
    lyrics.BindBlob(1, hits[0]["path"].get<std::string>());
    ASSERT_TRUE(lyrics.Step());
    // Title, author and lyrics are folded before the term is looked for, since the term itself
    // comes folded from the index. The blanks on both sides make it match as a whole word:
    // `harbour` would not pass for `harbours`.
    EXPECT_NE((" " + folder.Fold(text + " " + lyrics.Text(0)) + " ").find(" " + word + " "), std::string::npos) << word;
  }
  EXPECT_EQ(latin, 5);
  EXPECT_EQ(cyrillic, 5);

  // The song book has a row for every karaoke song indexed, copies once.
  const std::size_t files = std::stoul(first.out.substr(std::string("indexed ").size()));
  EXPECT_EQ(Rows("state = 0"), static_cast<std::int64_t>(files));
  // Copies of a song share one text_id, and the subquery keeps the row with the lowest id: rows 4
  // and 9 pointing to the same text count once, by row 4.
  const auto karaoke = static_cast<std::size_t>(
      Rows("state = 0 AND id = (SELECT min(id) FROM songs AS other WHERE other.text_id = songs.text_id)"));
  const Outcome book = Run({"songbook", "--db", database_.string()});
  ASSERT_EQ(book.status, 0) << book.err;
  std::size_t rows = 0;
  for (std::size_t at = 0; (at = book.out.find("<tr><td>", at)) != std::string::npos; ++at) ++rows;
  EXPECT_EQ(rows, karaoke);
}

}  // namespace

namespace {

// An index an earlier lyrscan wrote (no reading recorded, the lyric-event
// song counted "no lyrics") is caught up by the next run: just the rows
// without words are read again, once.
TEST_F(IndexCommand, ReadsAgainWhatAnEarlierReadingMissed) {
  WriteCollection();
  // A sixth file beside the five of the collection; its words are what the earlier reading is made
  // to have missed.
  Write("lanterns.mid", lyrscan::songs::LyricEventHarbourSong());
  ASSERT_EQ(Index().status, 0);
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(database_.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    lyrscan::index::Connection connection(raw);
    lyrscan::index::RegisterFoldTokenizer(raw);
    // The ids are put aside first, because the later statements remove the very link between song
    // and text. Then the text goes, the song is marked as one without lyrics, and the `reading`
    // column is dropped to give the table its earlier form.
    lyrscan::index::Execute(raw,
                            "CREATE TEMP TABLE old AS SELECT id, text_id FROM songs"
                            "  WHERE CAST(path AS TEXT) LIKE '%lanterns.mid';"
                            "DELETE FROM texts WHERE id IN (SELECT text_id FROM old);"
                            "UPDATE songs SET state = 1, text_id = NULL WHERE id IN (SELECT id FROM old);"
                            "ALTER TABLE songs DROP COLUMN reading;");
  }
  // Makes sure the rewinding worked; otherwise the search after the next run would prove nothing.
  EXPECT_EQ(Found("lanterns"), std::set<std::string>{});
  const Outcome run = Index();
  EXPECT_EQ(run.status, 0) << run.err;
  // Unchanged are the three karaoke songs and broken.kar. Both rows without words are read again:
  // lanterns.mid now yields some, while plain.midi still has none.
  EXPECT_NE(run.out.find("indexed 1, unchanged 4, no lyrics 1,"), std::string::npos) << run.out;  // and plain.midi
  EXPECT_EQ(Found("lanterns"), std::set<std::string>{"lanterns.mid"});
  EXPECT_NE(Index().out.find("indexed 0, unchanged 6,"), std::string::npos) << "read again once";
  ExpectSound();
}

}  // namespace

namespace {

// Over the corpus: every song with words is found by `lyrscan search` for a
// word of its own that the fewest songs share, and shown with a title that
// is neither blank nor ringed by blanks.
TEST_F(IndexCommand, FindsEverySongOfTheCorpusWithWordsByARareWordOfItsOwn) {
  const std::optional<fs::path> corpus_folder = lyrscan::testing::CorpusFolder();
  if (!corpus_folder) GTEST_SKIP() << "LYRSCAN_CORPUS is not set";
  const std::string corpus = corpus_folder->string();
  ASSERT_EQ(Index({corpus}).status, 0);
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(database_.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  lyrscan::index::Connection connection(raw);
  lyrscan::index::RegisterFoldTokenizer(raw);
  // `row` gives one row per term with the number of texts that hold it; `instance` gives one row
  // per occurrence, with its text and column. The query below needs both: the second to list a
  // song's words, the first to weigh them.
  lyrscan::index::Execute(raw,
                          "CREATE VIRTUAL TABLE temp.vocabulary USING fts5vocab(main, texts_index, 'row');"
                          "CREATE VIRTUAL TABLE temp.places USING fts5vocab(main, texts_index, 'instance');");
  // Each song's rarest word of its lyrics (letters only, four at the least),
  // the first in order among equals.
  lyrscan::index::Statement rarest(raw,
                                   "SELECT CAST(s.path AS TEXT), (SELECT p.term FROM temp.places p"
                                   "   JOIN temp.vocabulary w USING (term)"
                                   "   WHERE p.doc = t.id AND p.col = 'lyrics' AND length(p.term) >= 4"
                                   "     AND p.term NOT GLOB '*[0-9]*'"
                                   "   ORDER BY w.doc, p.term LIMIT 1)"
                                   " FROM songs s JOIN texts t ON t.id = s.text_id"
                                   " WHERE s.state = 0 AND t.lyrics <> '' ORDER BY s.path");
  int songs = 0;
  while (rarest.Step()) {
    const std::string path = rarest.Text(0);
    const std::string word = rarest.Text(1);
    SCOPED_TRACE(path + ": " + word);
    ASSERT_FALSE(word.empty());
    ++songs;
    // Even a song's rarest word may be shared by many others, so the limit is raised to keep the
    // song from being cut off the list.
    const Outcome run = Search({word}, {"--json", "--limit", "1000"});
    const std::vector<json> hits = JsonLines(run.out);
    const auto hit = std::find_if(hits.begin(), hits.end(), [&](const json& h) { return h["path"] == path; });
    ASSERT_NE(hit, hits.end()) << run.err;
    const std::string title = (*hit)["title"].get<std::string>();
    // Checked apart from the trimming below, which an empty title would pass. A title of blanks
    // alone fails there instead.
    EXPECT_FALSE(title.empty());
    EXPECT_EQ(title, lyrscan::TrimBlanks(title));
  }
  // Guards against a loop that passes because it saw few songs or none; a larger corpus still
  // passes.
  EXPECT_GE(songs, 147);
}

}  // namespace
