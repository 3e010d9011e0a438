/*
 * Reads one well-formed sequence per turn, so a multi-byte character is copied whole and the
 * switch on its first byte can match only an ASCII markup character.
 */
#include "text/html_escape.h"

#include "text/utf8.h"

namespace lyrscan {

void AppendHtmlEscaped(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = Utf8SequenceLength(text);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte goes, so a good character right after it is kept.
      text.remove_prefix(1);
      continue;
    }
    const std::string_view sequence = text.substr(0, length);
    text.remove_prefix(length);
    if (IsControlCharacter(sequence)) {
      out += ' ';
      continue;
    }
    switch (sequence[0]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += sequence;
    }
  }
}

}  // namespace lyrscan
