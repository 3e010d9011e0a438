// Text from a song written into HTML.
#pragma once

#include <string>
#include <string_view>

namespace lyrscan {

// Appends UTF-8 `text` with &, <, >, " and ' written as references, so that it
// is safe both in element content and in a quoted attribute value. A control
// character becomes a space (HTML allows none, and the words beside it stay
// apart); a byte that is not UTF-8 becomes U+FFFD.
void AppendHtmlEscaped(std::string& out, std::string_view text);

}  // namespace lyrscan
