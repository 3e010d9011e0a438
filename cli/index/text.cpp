/*
 * Picks code page 1251 for charset 204 and 1252 for any other, without looking at the lyrics.
 */
#include "cli/index/text.h"

#include "cli/codepage.h"

namespace lyrscan::index {

unsigned ChooseCodePage(const KarInfo& info, std::string_view) { return info.Charset == 204 ? 1251u : 1252u; }

std::string Decode(std::string_view narrow, unsigned code_page) { return DecodeCodePage(narrow, code_page); }

}  // namespace lyrscan::index
