// lyrscan search as people use it: a line remembered wrongly, in several
// languages, with filters, over songs kept in more than one place.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/index/language.h"
#include "cli/index/search.h"
#include "cli/index/sqlite.h"
#include "tests/index/lyric_song.h"
#include "tests/index/run_lyrscan.h"
#include "tests/support/files.h"
#include "tests/support/json.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using lyrscan::test::LyricSong;
using lyrscan::test::MakeLyricSong;
using lyrscan::test::Outcome;

// A word starting with "/" starts a line, as in the files.
const LyricSong kSongs[] = {
    {"Harbour Lights", "Ann Vale",
     "the boats come home tonight /red roses grow beside the water /i dream of sailing far away /dont stop the "
     "rock-n-roll tonight"},
    {"Moon River Waltz", "Tom Hale",
     "the moon is shining on the river /we were dreaming of the morning /a wonderful world of silver light"},
    // Shares many of the words above, in other lines.
    {"Garden Song", "Lee Park",
     "roses red and roses white /the water and the world /home home home tonight /far away the boats are gone"},
    {"Зимняя дорога", "Пётр Орлов", "мы шли по снежной дороге /зимняя ночь была тиха /и звёзды падали в реку", "RUS",
     1251},
    {"Canción del mar", "Ana Ruiz", "las olas cantan en la playa /mi corazón te espera siempre /bajo la luna blanca",
     "SPA"},
    {"Chanson du soir", "Luc Martin",
     "les enfants chantaient dans la rue /je pense à toi chaque soir /la pluie tombe sur la ville", "FRA"},
    // Untagged: its language is told from its words.
    {"Abendlied", "Karl Weber", "die Kinder singen in der Nacht /ich träume von den Bergen /und die Sterne sind hell",
     ""},
};

using lyrscan::testing::JsonLines;

// Gives each test a folder of its own with a songs directory and a database path. A test writes
// songs, runs Index, then searches through Find or Titles. Every command is a separate lyrscan
// process, so what a search knows of the songs has to come from the database on disk.
class Search : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(songs_); }

  // The name may hold folders, such as many/tune1.kar, which are made on the way. Returns the full
  // path, to compare with what the search prints.
  fs::path Write(const fs::path& name, const LyricSong& song) {
    const fs::path path = songs_ / name;
    fs::create_directories(path.parent_path());
    lyrscan::songs::WriteBytes(path.string(), MakeLyricSong(song));
    return path;
  }
  // Files are numbered in table order, song0.kar to song6.kar.
  void WriteSongs() {
    int n = 0;
    for (const LyricSong& song : kSongs) Write("song" + std::to_string(n++) + ".kar", song);
  }
  Outcome Run(std::vector<std::string> arguments) { return lyrscan::test::Lyrscan(scratch_, arguments); }
  void Index() {
    const Outcome run = Run({"index", "--db", database_.string(), songs_.string()});
    // A failed ASSERT returns from this helper alone; the calling test runs on, with the failure
    // recorded.
    ASSERT_EQ(run.status, 0) << run.err;
  }
  // The command and the database go in front, so callers pass filters and query alone.
  Outcome Find(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"search", "--db", database_.string()});
    return Run(arguments);
  }
  // Titles come in the order the search ranked them. Exit status 1 is accepted as well as 0, and
  // output without hits gives an empty vector, so check for that before taking front().
  std::vector<std::string> Titles(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "--json");
    const Outcome run = Find(arguments);
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.err;
    std::vector<std::string> titles;
    for (const json& hit : JsonLines(run.out)) titles.push_back(hit["title"]);
    return titles;
  }

  // The paths below are built from one another, and members are initialised in the order they are
  // declared, so this order has to stay. The database and the captured output lie beside the songs
  // folder, outside the tree that Index is given.
  lyrscan::testing::TempFolder folder_{"lyrscan-search"};
  fs::path scratch_ = folder_.Path();
  fs::path songs_ = scratch_ / "songs";
  fs::path database_ = scratch_ / "index.sqlite";
};

TEST_F(Search, AMisrememberedLineFindsItsSongAmongTheFirstThree) {
  WriteSongs();
  Index();
  const struct {
    const char* change;
    const char* typed;
    const char* title;
  } cases[] = {
      {"exact", "red roses grow beside the water", "Harbour Lights"},
      {"partial", "roses grow beside", "Harbour Lights"},
      {"dropped word", "red roses beside the water", "Harbour Lights"},
      {"extra word", "red roses grow beside the blue water", "Harbour Lights"},
      {"wrong word", "red roses grow beside the sea", "Harbour Lights"},
      {"typo", "red rosses grow beside the water", "Harbour Lights"},
      {"typo, two edits in a long word", "we were draemingg of the morning", "Moon River Waltz"},
      {"other form", "i dreamed of sailing far away", "Harbour Lights"},
      {"swapped neighbours", "roses red grow beside the water", "Harbour Lights"},
      {"typo and dropped word", "red rosses beside water", "Harbour Lights"},
      {"other form and swapped", "of dreamed i sailing far away", "Harbour Lights"},
      {"apostrophe and hyphen folded", "don't stop the rocknroll", "Harbour Lights"},
      {"capital operators sung", "AND I DREAM OF SAILING OR NOT", "Harbour Lights"},
      {"odd quotes, colon, dash", "the \"boats: come - home", "Harbour Lights"},
      {"NEAR as a word", "NEAR the water", "Harbour Lights"},
      {"Russian, other forms", "снежная дорога", "Зимняя дорога"},
      {"Russian, ё as е and a typo", "и звезды падали в рекку", "Зимняя дорога"},
      {"Spanish, other form", "las olas cantaban en la playa", "Canción del mar"},
      {"French, other forms", "les enfants chantent dans la rue", "Chanson du soir"},
      {"German untagged, other form", "das Kind singt in der Nacht", "Abendlied"},
  };
  // The song may stand anywhere among the first three, so a change in ranking fails a case just
  // when it pushes the song below third place.
  for (const auto& c : cases) {
    std::vector<std::string> titles = Titles({"--limit", "3", c.typed});
    EXPECT_NE(std::find(titles.begin(), titles.end(), c.title), titles.end())
        << c.change << ": " << c.typed << " found " << testing::PrintToString(titles);
  }
  // Songs holding all the words come first, the closer together the better.
  EXPECT_EQ(Titles({"--limit", "1", "roses water"}).front(), "Harbour Lights");
  // Garden Song holds both words too, and home three times, but on different lines; in Harbour
  // Lights a single word stands between them.
  EXPECT_EQ(Titles({"--limit", "1", "boats home"}).front(), "Harbour Lights");
}

// The correction is told on stderr in text mode and in the field corrected of a JSON hit, so
// stdout holds nothing but results in either mode.
TEST_F(Search, NamesTheWordsTakenForMistypedOnes) {
  WriteSongs();
  Index();
  const Outcome text = Find({"wonderfol world"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.err, "lyrscan: searched for: wonderful world\n");
  const std::vector<json> hits = JsonLines(Find({"--json", "wonderfol world"}).out);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0]["title"], "Moon River Waltz");
  EXPECT_EQ(hits[0]["corrected"], "wonderful world");
  // Words the index holds are taken as they are.
  EXPECT_EQ(Find({"wonderful world"}).err, "");
  // With no word replaced the field is left out altogether, not given as an empty string.
  EXPECT_FALSE(JsonLines(Find({"--json", "wonderful"}).out).at(0).contains("corrected"));
}

// The short song is the control: its words are four times la, which the Spanish and French songs
// hold as well, so each filter has other matches to keep out.
TEST_F(Search, FiltersByLanguageAuthorAndRange) {
  WriteSongs();
  Write("short.kar", {"Short Tune", "Ann Vale", "la la la la"});
  Index();
  using Titles_ = std::vector<std::string>;
  // Sorted by bytes, so the expected lists do not depend on ranking; they must be written in that
  // order too.
  const auto sorted = [](Titles_ titles) {
    std::sort(titles.begin(), titles.end());
    return titles;
  };
  EXPECT_EQ(sorted(Titles({"--language", "ENGL", "la"})), (Titles_{"Short Tune"}));
  EXPECT_EQ(sorted(Titles({"--language", "es", "la"})), (Titles_{"Canción del mar"}));
  EXPECT_EQ(sorted(Titles({"--language", "German", "die"})), (Titles_{"Abendlied"}))
      << "an untagged song's language comes from its words";
  EXPECT_EQ(sorted(Titles({"language:engl la"})), (Titles_{"Short Tune"}));
  EXPECT_EQ(sorted(Titles({"--author", "ann vale", "la"})), (Titles_{"Short Tune"}));
  // Garden Song also has tonight, but its author is another, so the word alone would give two
  // hits.
  EXPECT_EQ(sorted(Titles({"--author", "vale", "tonight"})), (Titles_{"Harbour Lights"}));
  // Four syllables climb C4 to D#4; the longer songs reach B4.
  EXPECT_EQ(sorted(Titles({"--range", "C4-E4", "la"})), (Titles_{"Short Tune"}));
  // A song fits when all its notes lie in the range. B3-C5 is 59 to 72 and takes in songs running
  // from C4 to B4, 60 to 71; C#4-C5 below starts at 61 and so shuts out every song, as each begins
  // on 60.
  EXPECT_EQ(sorted(Titles({"--range", "B3-C5", "la"})), (Titles_{"Canción del mar", "Chanson du soir", "Short Tune"}));
  EXPECT_EQ(sorted(Titles({"--range", "C#4-C5", "la"})), (Titles_{}));

  const json hit = JsonLines(Find({"--json", "--author", "ann", "la la la"}).out).at(0);
  EXPECT_EQ(hit["range"], "C4-D#4");
  EXPECT_EQ(hit["common_low_key"], 60);
  EXPECT_EQ(hit["common_high_key"], 63);
}

// More songs match than are ranked in full: the best of them by bm25 still
// comes first, though it was indexed after all the others.
TEST_F(Search, QuerySyntaxPutsTheBestOfManyMatchesFirst) {
  for (int i = 0; i < 300; ++i) {
    Write("many/tune" + std::to_string(i) + ".kar", {"Tune " + std::to_string(i), "Singer " + std::to_string(i),
                                                     "we sing of love /and the night " + std::to_string(i)});
  }
  Index();
  // Matches the same queries as the 300 others but has fewer words, and love and song stand in its
  // title as well, which bm25 rewards. The separate Index run makes it the last one added.
  Write("last/love.kar", {"Love Song", "Singer", "we sing of love"});
  Index();
  const std::vector<std::string> cases[] = {
      {"author:singer love"},
      {"--language", "en", "author:singer love"},
      {"love*"},
      {"lyrics:sing OR title:song"},
  };
  for (const auto& arguments : cases) {
    const std::vector<std::string> titles = Titles(arguments);
    ASSERT_FALSE(titles.empty()) << testing::PrintToString(arguments);
    EXPECT_EQ(titles.front(), "Love Song")
        << testing::PrintToString(arguments) << " found " << testing::PrintToString(titles);
  }
}

// Each refusal has to leave with status 2, print nothing on stdout and put exactly one line on
// stderr. That line must not mention fts5, so an error text of the library passed straight on
// would fail here.
TEST_F(Search, RefusesWhatItCannotRunInOneLineOfItsOwn) {
  WriteSongs();
  Index();
  std::string many;
  // Makes word0 to word39, 40 different words against the limit of 32.
  for (int i = 0; i < 40; ++i) many += "word" + std::to_string(i) + " ";
  std::string prefixes;
  // The text ends in OR, which needs a right-hand side; the case adds x for it, so the query is
  // well formed and its number of prefixes is what gets it refused.
  for (int i = 0; i < 300; ++i) prefixes += "l* OR ";
  const struct {
    std::vector<std::string> arguments;
    const char* says;
  } cases[] = {
      {{"--language", "xx", "water"}, "no language is known as \"xx\""},
      {{"language:klingon water"}, "no language is known as \"klingon\""},
      {{"--range", "C4", "water"}, "--range C4: give the lowest and the highest note"},
      {{"--range", "E4-C4", "water"}, "--range E4-C4: give the lowest and the highest note"},
      {{"*"}, "there are no words to search for"},
      {{many}, "the query holds 40 words; search for at most 32"},
      {{prefixes + "x"}, "prefix* searches; use at most 4"},
      {{"--syntax", "\"unclosed"}, "it is not a query lyrscan can read"},
      {{"--syntax", "(water"}, "it is not a query lyrscan can read"},
  };
  for (const auto& c : cases) {
    const Outcome run = Find(c.arguments);
    EXPECT_EQ(run.status, 2) << c.says;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("fts5"), std::string::npos) << run.err;
  }
}

// The same song lies in three places: the original, a copy with the same bytes and a hard link.
// Garden Song shares words with the query, so two hits show that the three were merged while a
// different song stayed apart.
TEST_F(Search, ASongKeptInSeveralPlacesIsOneHitWithEveryPath) {
  const fs::path original = Write("a/harbour.kar", kSongs[0]);
  const fs::path copy = songs_ / "b/harbour copy.kar";
  fs::create_directories(copy.parent_path());
  fs::copy_file(original, copy);
  const fs::path linked = songs_ / "b/linked.kar";
  fs::create_hard_link(original, linked);
  Write("c/other.kar", kSongs[2]);
  Index();

  const std::vector<json> hits = JsonLines(Find({"--json", "red roses grow"}).out);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0]["title"], "Harbour Lights");
  // The paths are expected in byte order, a/ before b/ and harbour before linked, and the single
  // path field holds the first of them.
  EXPECT_EQ(hits[0]["paths"], json::array({original.string(), copy.string(), linked.string()}));
  EXPECT_EQ(hits[0]["path"], original.string());

  const Outcome page = Run({"songbook", "--db", database_.string()});
  EXPECT_EQ(page.status, 0);
  std::size_t listed = 0;
  // Counts the table cells with this title; the step of one past each match keeps find from
  // returning the same place for ever.
  for (std::size_t at = 0; (at = page.out.find("<td>Harbour Lights</td>", at)) != std::string::npos; ++at) ++listed;
  EXPECT_EQ(listed, 1u);

  // One copy gone: the song stays, with the others' paths.
  fs::remove(original);
  // The removed file was the first path. The hard link still reaches the content, as removing one
  // name leaves the others, and the song must survive with the two paths left.
  Index();
  EXPECT_EQ(JsonLines(Find({"--json", "red roses grow"}).out).at(0)["paths"],
            json::array({copy.string(), linked.string()}));
}

// The name holds a line break, an escape byte, a backslash and two bytes that are not UTF-8. Text
// output writes control and invalid bytes as \x and two hex digits and doubles a backslash, so a
// name that really contains \x0a cannot be confused with one containing a line break.
TEST_F(Search, PrintsEveryPathExactlyAndOnOneLine) {
  const std::string odd = std::string("line\nbreak \x1b[31m back\\slash \xff\xfe.kar");
  const fs::path path = Write(odd, kSongs[0]);
  Index();
  const Outcome text = Find({"harbour"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.substr(0, text.out.find('\n')),
            songs_.string() + "/line\\x0abreak \\x1b[31m back\\\\slash \\xff\\xfe.kar");

  const json hit = JsonLines(Find({"--json", "harbour"}).out).at(0);
  std::string bytes;
  const std::string hex = hit["path_bytes"];
  // JSON strings cannot carry bytes that are not UTF-8, so the exact path comes as hex, two digits
  // a byte: 6c becomes 108, the letter l.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  EXPECT_EQ(bytes, path.string());
  EXPECT_EQ(hit["paths_bytes"].at(0), hex);
}

// The song files are there from the start but the older database is empty, so the hit at the end
// can come just from a run that read the files again.
TEST_F(Search, AnIndexOfTheOlderLayoutIsRemadeByTheNextIndexRun) {
  WriteSongs();
  {
    // Lays down tables and a user_version of 1 by hand. The connection is closed before lyrscan
    // starts, so no lock of the test's can be in its way.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(database_.c_str(), &raw), SQLITE_OK);
    sqlite3_exec(raw,
                 "CREATE TABLE songs(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE);"
                 "CREATE VIRTUAL TABLE songs_text USING fts5(title, author, lyrics);"
                 "PRAGMA user_version = 1;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(raw);
  }
  const Outcome before = Find({"water"});
  // Status 1 here, not the 2 that a refused query gets: the query is fine and the index is what
  // stands in the way.
  EXPECT_EQ(before.status, 1);
  EXPECT_NE(before.err.find("was made by an older lyrscan; bring it up to date with: lyrscan index"), std::string::npos)
      << before.err;
  Index();
  EXPECT_EQ(Titles({"--limit", "1", "red roses grow"}), (std::vector<std::string>{"Harbour Lights"}));
}

TEST(Language, TagsAndNamesBecomeIsoCodes) {
  const struct {
    const char* tag;
    const char* code;
  } cases[] = {{"ENG", "en"},   {"ENGL", "en"},    {"English", "en"}, {" en-US ", "en"},
               {"RUS", "ru"},   {"Русский", "ru"}, {"Deutsch", "de"}, {"GER", "de"},
               {"pt_BR", "pt"}, {"Español", "es"}, {"", ""},          {"MUSIC BY RENATO RASCEL", ""}};
  // Case, surrounding spaces and a region after - or _ make no difference, and names count in
  // English or in the language itself. Text that names no language gives an empty code, not a
  // guess.
  for (const auto& c : cases) EXPECT_EQ(lyrscan::index::NormalizeLanguage(c.tag), c.code) << c.tag;
}

TEST(Language, TellsALanguageFromItsCommonWordsOrNotAtAll) {
  // Splits at white space alone, so the samples are written in lower case and without punctuation.
  const auto detect = [](const std::string& text) {
    std::vector<std::string> words;
    std::istringstream stream(text);
    for (std::string word; stream >> word;) words.push_back(word);
    return lyrscan::index::DetectLanguage(words);
  };
  EXPECT_EQ(detect("you and me and the night is all we have"), "en");
  EXPECT_EQ(detect("ich bin nicht allein und du bist mit mir auf der strasse"), "de");
  EXPECT_EQ(detect("je ne sais pas pour qui est le soleil dans les rues"), "fr");
  EXPECT_EQ(detect("мы шли по снежной дороге"), "ru");
  EXPECT_EQ(detect("la la la"), "") << "too few words say nothing";
}

// Note numbers follow MIDI with C4 as 60, so a note is 12 * (octave + 1) plus its step: A2 is 36 +
// 9 = 45 and E4 is 60 + 4 = 64.
TEST(NoteRange, ReadsNoteNamesAndNumbers) {
  using lyrscan::index::ParseRange;
  EXPECT_EQ(ParseRange("A2-E4"), std::make_pair(45, 64));
  EXPECT_EQ(ParseRange("c#4-Eb4"), std::make_pair(61, 63));
  // The first hyphen is the minus of octave -1, not the separator; the two ends are the lowest and
  // highest MIDI notes.
  EXPECT_EQ(ParseRange("C-1-G9"), std::make_pair(0, 127));
  EXPECT_EQ(ParseRange("45-64"), std::make_pair(45, 64));
  // Rejected as a whole, never cut to fit: a missing end, an unknown letter, ends in the wrong
  // order, trailing text, and notes outside 0 to 127, as C-2 would be -12 and G#9 128.
  for (const char* bad : {"", "A2", "A2-", "H2-C3", "E4-A2", "A2-E4x", "C-2-C4", "G#9-A9"}) {
    EXPECT_EQ(ParseRange(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(lyrscan::index::NoteName(61), "C#4");
  EXPECT_EQ(lyrscan::index::NoteName(0), "C-1");
}

TEST(EditDistance, CountsLettersNotBytesAndSwapsAsOne) {
  using lyrscan::index::EditDistance;
  const struct {
    const char* a;
    const char* b;
    int distance;
  } cases[] = {{"wonderful", "wonderfull", 1}, {"roses", "rsoes", 1},        {"звёзды", "звезды", 1},
               {"morning", "mornnig", 1},      {"dreaming", "draemingg", 2}, {"water", "whiskey", 3}};
  // The limit passed is 2, and whatever lies further apart comes back as 3, so 3 in the table
  // means more than two edits. A swap of neighbours counts once: dreaming to draemingg is one swap
  // and one added letter, 2 in all.
  for (const auto& c : cases) EXPECT_EQ(EditDistance(c.a, c.b, 2), std::min(c.distance, 3)) << c.a << " " << c.b;
}

}  // namespace

namespace {

// The code points of UTF-8 text, and back.
std::u32string Decode(const std::string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte tells how many bytes the character takes. A stray continuation byte counts as
    // one character by itself, so the loop moves on even over broken text.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // The mask drops the length marks of the lead byte: for two bytes it is 0x1F. The letter ё is
    // D1 91, so 0x11 shifted by six, with 0x11 added, gives 0x451. The loop below stops at the end
    // of the text if a character is cut short.
    char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) code = (code << 6) | (text[i + k] & 0x3F);
    out += code;
    i += length;
  }
  return out;
}

// The reverse of Decode for code points up to 0xFFFF, which is enough here, as TypedWords keeps
// letters below 0x2000. For ё, 0x451, the two-byte branch gives D1 91 again.
std::string Encode(const std::u32string& text) {
  std::string out;
  for (const char32_t code : text) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

// A remembered line's words: letters only, as one would type them.
std::vector<std::string> TypedWords(const std::string& line) {
  std::vector<std::string> words;
  std::u32string word;
  // The added space ends the last word, which would otherwise be lost, since a word is stored when
  // a non-letter follows it.
  for (const char32_t code : Decode(line) + U" ") {
    // The gaps at 0xD7 and 0xF7 are the multiplication and division signs, and curly quotes and
    // long dashes lie above 0x2000. Digits and hyphens also part words, so rock-n-roll gives rock,
    // n and roll.
    const bool letter = (code >= U'a' && code <= U'z') || (code >= U'A' && code <= U'Z') || code == U'\'' ||
                        (code >= 0xC0 && code != 0xD7 && code != 0xF7 && code < 0x2000);
    if (letter) {
      word += code;
    } else if (!word.empty()) {
      words.push_back(Encode(word));
      word.clear();
    }
  }
  return words;
}

std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

// The longest word's place, to change it.
std::size_t Longest(const std::vector<std::string>& words) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < words.size(); ++i) {
    // Measured in letters, not bytes, or Cyrillic words would count double. On a tie the first one
    // stays; an empty list gives 0, so callers must pass at least one word.
    if (Decode(words[i]).size() > Decode(words[best]).size()) best = i;
  }
  return best;
}

// Needs a longest word of four letters or more: morning becomes monring. Where the third and
// fourth letters are alike, as in coffee, the word stays as it was.
std::vector<std::string> Typo(std::vector<std::string> words) {
  std::u32string word = Decode(words[Longest(words)]);
  std::swap(word[2], word[3]);  // two letters inside swapped
  // Looking for the longest word again finds the same one, as a swap leaves its length unchanged.
  words[Longest(words)] = Encode(word);
  return words;
}

// Changes the ending of the longest word in place. The first byte picks the way: an ASCII word
// loses a final s or gains one, roses to rose and night to nights, while any other has its last
// letter replaced, дорога to дорогу.
std::vector<std::string> OtherForm(std::vector<std::string> words) {
  std::string& word = words[Longest(words)];
  const bool latin = static_cast<unsigned char>(word[0]) < 0x80;
  if (latin) {
    if (word.back() == 's') {
      word.pop_back();
    } else {
      word += 's';
    }
  } else {
    std::u32string letters = Decode(word);
    letters.back() = letters.back() == U'а' ? U'у' : U'а';  // another case ending
    word = Encode(letters);
  }
  return words;
}

// Takes out the word at half the count, the third of five. After Typo this can be the mistyped
// word itself.
std::vector<std::string> Dropped(std::vector<std::string> words) {
  words.erase(words.begin() + static_cast<std::ptrdiff_t>(words.size() / 2));
  return words;
}

// Trades the second and third words, so the line needs at least three.
std::vector<std::string> Swapped(std::vector<std::string> words) {
  std::swap(words[1], words[2]);
  return words;
}

}  // namespace

// Real songs: a line of each, remembered as people remember it, finds the
// song among the first three.
TEST_F(Search, ARememberedLineFindsARealSong) {
  // The test needs a folder of real songs named in the environment, and is skipped, not failed,
  // without one.
  const char* corpus = std::getenv("LYRSCAN_CORPUS");
  if (corpus == nullptr || !fs::is_directory(corpus)) GTEST_SKIP() << "LYRSCAN_CORPUS is not set";
  ASSERT_EQ(Run({"index", "--db", database_.string(), corpus}).status, 0);

  // Each song's longest line of five to twelve words whose longest word has
  // six letters or more.
  struct Line {
    std::string title;
    std::vector<std::string> words;
  };
  std::vector<Line> lines;
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(database_.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // Locals are destroyed in reverse order, so the statement goes before the connection, and both
    // are gone at the end of this block, before the searches start.
    lyrscan::index::Connection connection(raw);
    lyrscan::index::Statement texts(raw, "SELECT title, lyrics FROM texts ORDER BY id");
    while (texts.Step()) {
      std::istringstream lyrics(texts.Text(1));
      Line best{texts.Text(0), {}};
      for (std::string line; std::getline(lyrics, line);) {
        const std::vector<std::string> words = TypedWords(line);
        // The limits also serve the changes made later: five words are enough for the first four,
        // for a swap and for a drop, and six letters for a typo inside the word.
        if (words.size() < 5 || words.size() > 12 || Decode(words[Longest(words)]).size() < 6) continue;
        // Strictly greater, so the first of equally long lines is kept. A song with no fitting
        // line adds nothing to the list.
        if (words.size() > best.words.size()) best.words = words;
      }
      if (!best.words.empty()) lines.push_back(best);
    }
  }
  // With too few lines a share would say little; at 50, a share of 0.9 allows five misses.
  ASSERT_GE(lines.size(), 50u);

  const struct {
    const char* change;
    // A plain function pointer: the named helpers fit it, and so do the lambdas, as long as they
    // capture nothing.
    std::vector<std::string> (*make)(std::vector<std::string>);
    double share;  // of the lines found among the first three, at least
  } changes[] = {
      {"exact", [](std::vector<std::string> w) { return w; }, 1.0},
      {"partial", [](std::vector<std::string> w) { return std::vector<std::string>(w.begin(), w.begin() + 4); }, 1.0},
      {"dropped word", Dropped, 0.9},
      {"typo", Typo, 0.9},
      {"other form", OtherForm, 0.9},
      {"swapped neighbours", Swapped, 0.9},
      {"typo and dropped word", [](std::vector<std::string> w) { return Dropped(Typo(w)); }, 0.9},
      {"other form and swapped", [](std::vector<std::string> w) { return Swapped(OtherForm(w)); }, 0.9},
  };
  for (const auto& change : changes) {
    std::size_t found = 0;
    std::vector<std::string> missed;
    for (const Line& line : lines) {
      const std::string typed = Join(change.make(line.words));
      const std::vector<std::string> titles = Titles({"--words", "--limit", "3", typed});
      // Compared by title, so another song of the same title counts as found.
      if (std::find(titles.begin(), titles.end(), line.title) != titles.end()) {
        ++found;
      } else {
        missed.push_back(typed);
      }
    }
    EXPECT_GE(static_cast<double>(found), change.share * static_cast<double>(lines.size()))
        << change.change << ": " << found << " of " << lines.size() << "; missed " << testing::PrintToString(missed);
    // Printed for passing runs too, so a slow loss within the allowed share can be seen.
    std::printf("%s: %zu of %zu\n", change.change, found, lines.size());
  }
}
