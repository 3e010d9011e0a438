// Narrow text of a Windows code page to UTF-8 and back, with iconv.
#pragma once

#include <string>
#include <string_view>

namespace lyrscan {

// True when iconv knows the code page.
bool IsKnownCodePage(unsigned code_page);

// Never fails: a byte the code page leaves undefined becomes the code point
// of the same value, as Windows decodes it.
std::string DecodeCodePage(std::string_view narrow, unsigned code_page);

// Throws std::runtime_error for text the code page cannot hold.
std::string EncodeCodePage(std::string_view utf8, unsigned code_page);

}  // namespace lyrscan
