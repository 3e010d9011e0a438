// Narrow text of a Windows code page to UTF-8 and back, with iconv, and the
// choice of the code page a song's text is in.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "parser/kar_parser.h"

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

// The plug-in's rule: 1251 for songs tagged Russian, 1252 for all others.
unsigned DefaultCodePage(const KarInfo& info);

// The code page a song's title, author and lyrics are most likely in: 1251
// for songs tagged Russian; 65001 for valid UTF-8 that is not plain ASCII;
// otherwise what the detector finds among 1250-1258 and 932, and 1252 when it
// is unsure.
unsigned DetectCodePage(const KarInfo& info, std::string_view lyrics);

}  // namespace lyrscan
