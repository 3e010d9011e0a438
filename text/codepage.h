// Narrow text of a Windows code page to UTF-8 and back, with iconv, and the
// choice of the code page a song's text is in.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace lyrscan {

constexpr unsigned kUtf8CodePage = 65001;

// The code pages text can be read in and written to, in ascending order:
// the Windows ANSI and OEM pages of ASCII-based scripts, ISO-8859, KOI8 and
// UTF-8.
std::span<const unsigned> KnownCodePages();

// True when the code page is one of KnownCodePages() and iconv has it.
bool IsKnownCodePage(unsigned code_page);

// Never fails: a byte the code page leaves undefined becomes the code point
// of the same value, as Windows decodes it. Valid UTF-8 passes unchanged
// through 65001.
std::string DecodeCodePage(std::string_view narrow, unsigned code_page);

// Throws std::runtime_error for text the code page cannot hold.
std::string EncodeCodePage(std::string_view utf8, unsigned code_page);

// The narrow texts of a song that decide its code page.
struct NarrowSongText {
  bool TaggedRussian = false;  // the language tag reads "RUS"
  std::string_view Title;
  std::string_view Author;
  std::string_view Lyrics;
};

// How a song's code page is chosen.
struct CodePageChoice {
  enum class Rule {
    kByLanguage,  // 1251 for songs tagged Russian, 1252 for all others
    kDetect,      // look at the text (DetectCodePage)
    kFixed,       // `fixed`, whatever the song says
  };
  Rule rule = Rule::kByLanguage;
  unsigned fixed = 0;
};

// The one code-page policy of the command, the index and the filters for
// Linux search tools. The plain command reads by language unless told
// otherwise; everything that indexes detects. (lyrscan.dll's request is the
// exception: as its host expects, it decodes with the calling thread's ANSI
// code page.)
unsigned SongCodePage(const CodePageChoice& choice, const NarrowSongText& song);

// The code page a song's title, author and lyrics are most likely in: 1251
// for songs tagged Russian; 65001 for valid UTF-8 that is not plain ASCII;
// otherwise what the detector finds among 1250-1258 and 932, and 1252 when it
// is unsure.
unsigned DetectCodePage(const NarrowSongText& song);

}  // namespace lyrscan
