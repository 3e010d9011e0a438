#include "cli/songbook.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lyrscan {
namespace {

// The page's text between the opening of the song list and its end.
std::string SongRows(const std::string& page) {
  const auto begin = page.find("<tbody>");
  const auto end = page.find("</tbody>");
  return begin == std::string::npos || end == std::string::npos ? std::string() : page.substr(begin, end - begin);
}

struct EscapeCase {
  std::string name;
  std::string text;
  std::string shown;  // as the page's HTML holds it
};

class SongbookEscaping : public testing::TestWithParam<EscapeCase> {};

// Each field of a song goes through the same escaping: a title, an author or a
// language that holds markup shows as text and opens no element or attribute.
TEST_P(SongbookEscaping, EveryFieldShowsMarkupAsText) {
  const EscapeCase& c = GetParam();
  for (std::string SongbookEntry::*field :
       {&SongbookEntry::Title, &SongbookEntry::Author, &SongbookEntry::Language, &SongbookEntry::Range}) {
    SongbookEntry song{"Title", "Author", "ENG", "A2-E4"};
    SongbookEntry shown = song;
    song.*field = c.text;
    shown.*field = c.shown;
    const std::vector<SongbookEntry> songs{song};
    // Only the list's own markup: one row of four cells.
    EXPECT_EQ(SongRows(RenderSongbook(songs)), "<tbody>\n<tr><td>" + shown.Author + "</td><td>" + shown.Title +
                                                   "</td><td>" + shown.Language + "</td><td>" + shown.Range +
                                                   "</td></tr>\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Markup, SongbookEscaping,
    testing::Values(EscapeCase{"ClosingCellAndScript", "</td><script>alert(1)</script>",
                               "&lt;/td&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
                    EscapeCase{"QuotedAttributeBreakout", "\"><img src=x onerror=alert(1)>",
                               "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
                    EscapeCase{"SingleQuotedAttributeBreakout", "' onmouseover='alert(1)",
                               "&#39; onmouseover=&#39;alert(1)"},
                    EscapeCase{"Ampersand", "Tom & Jerry", "Tom &amp; Jerry"},
                    // An entity already written out stays visible as written.
                    EscapeCase{"WrittenOutEntities", "&lt;b&gt; &#x41;", "&amp;lt;b&amp;gt; &amp;#x41;"},
                    EscapeCase{"ClosingTableAndComment", "</tbody></table><!--", "&lt;/tbody&gt;&lt;/table&gt;&lt;!--"},
                    // Text in any script passes unchanged.
                    EscapeCase{"CyrillicJapaneseEmoji", "Ёлочка — カラオケ 🎤", "Ёлочка — カラオケ 🎤"},
                    // What is not UTF-8 becomes U+FFFD, a control character a space.
                    EscapeCase{"InvalidByte", "A\xFF-B", "A\uFFFD-B"},
                    EscapeCase{"CutOffSequence", "Caf\xC3", "Caf\uFFFD"},
                    EscapeCase{"OverlongLessThan", "\xC0\xBCscript", "\uFFFD\uFFFDscript"},
                    EscapeCase{"Surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
                    EscapeCase{"PastLastCodePoint", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
                    EscapeCase{"ControlCharacters", std::string("a\0b\x1B\x7F", 5) + "\xC2\x85", "a b   "},
                    EscapeCase{"TabAndNewline", "tab\tand\nnewline", "tab\tand\nnewline"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

TEST(Songbook, ListsTheSongsInTheOrderGiven) {
  const std::vector<SongbookEntry> songs{{"Zebra", "Beta", "ENG", {}}, {"Alpha", "Alpha", "RUS", {}}};
  const std::string page = RenderSongbook(songs);
  EXPECT_EQ(SongRows(page),
            "<tbody>\n<tr><td>Beta</td><td>Zebra</td><td>ENG</td><td></td></tr>\n"
            "<tr><td>Alpha</td><td>Alpha</td><td>RUS</td><td></td></tr>\n");
  EXPECT_NE(page.find(">2 songs<"), std::string::npos);
}

TEST(Songbook, CountsThousandsAsTheScriptDoes) {
  const std::vector<SongbookEntry> one(1);
  EXPECT_NE(RenderSongbook(one).find(">1 song<"), std::string::npos);
  const std::vector<SongbookEntry> many(1234567);
  EXPECT_NE(RenderSongbook(many).find(">1,234,567 songs<"), std::string::npos);
}

TEST(Songbook, AnEmptyBookSaysSoInsteadOfAnEmptyList) {
  const std::string page = RenderSongbook({});
  EXPECT_NE(page.find("No karaoke songs yet"), std::string::npos);
  EXPECT_EQ(page.find("<table"), std::string::npos);
  EXPECT_EQ(page.find("<input"), std::string::npos);
  // Nothing to run, so nothing may.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("script-src 'none'"), std::string::npos);
}

}  // namespace
}  // namespace lyrscan
