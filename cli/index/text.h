// The index's link to the command's text decoding.
#pragma once

#include <string>
#include <string_view>

#include "parser/kar_parser.h"

namespace lyrscan::index {

// The code page a song's text is read in, as `--codepage auto` picks it.
unsigned ChooseCodePage(const KarInfo& info, std::string_view lyrics);

// The song's narrow text as UTF-8.
std::string Decode(std::string_view narrow, unsigned code_page);

}  // namespace lyrscan::index
