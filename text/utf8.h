// UTF-8 as every output of a song takes it: which sequences are well formed,
// which characters are controls, and text cleaned of both faults.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lyrscan {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0
// (also for empty text). Overlong forms, surrogates and code points past
// U+10FFFF are not well formed.
std::size_t Utf8SequenceLength(std::string_view text);

bool IsValidUtf8(std::string_view text);

// The control characters no output shows as they are: the C0 controls but
// tab, line feed and carriage return, DEL, and the C1 controls. `sequence` is
// one well-formed sequence.
bool IsControlCharacter(std::string_view sequence);

// Text fit for an index or a page: well formed (an ill-formed byte becomes
// U+FFFD), each control character and each carriage return a space, so words
// on either side stay apart. Line feeds and tabs stay.
std::string CleanText(std::string_view text);

// `text` without blanks and line breaks at either end.
std::string_view TrimBlanks(std::string_view text);

}  // namespace lyrscan
