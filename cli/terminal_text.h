// Text for a terminal: control characters shown as \xNN, so text from a
// file can neither move the cursor nor send the terminal a command.
#pragma once

#include <string>
#include <string_view>

namespace lyrscan::cli {

// Escapes the control characters of UTF-8 text (text/utf8.h), and tab and
// carriage return too, which would move the cursor, and every byte that is
// not UTF-8; everything else passes unchanged.
std::string EscapeControls(std::string_view text);

// The same for lyrics laid out in lines ending "\n": the line ends stay,
// every other control is escaped.
std::string EscapeControlsOfLines(std::string_view lyrics);

}  // namespace lyrscan::cli
