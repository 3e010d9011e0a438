// Text for a terminal: control characters shown as \xNN, so text from a
// file can neither move the cursor nor send the terminal a command.
#pragma once

#include <string>
#include <string_view>

namespace lyrscan::cli {

// Escapes the C0 controls, DEL and the C1 controls (U+0080-U+009F, as UTF-8)
// of UTF-8 text; everything else passes unchanged.
std::string EscapeControls(std::string_view text);

// The same for lyrics laid out in lines ending "\r\n": each such break
// becomes "\n", every other control is escaped.
std::string EscapeControlsOfLines(std::string_view lyrics);

}  // namespace lyrscan::cli
