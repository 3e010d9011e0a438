/*
 * Walks the text one UTF-8 sequence at a time and copies it, replacing controls and stray bytes
 * with \xNN. The two public functions share that walk and differ only in whether a line feed is
 * kept.
 */
#include "cli/terminal_text.h"

#include "text/utf8.h"

namespace lyrscan::cli {

namespace {

void AppendEscaped(std::string& out, unsigned value) {
  constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[(value >> 4) & 0xF];
  out += kDigits[value & 0xF];
}

void AppendEscapingControls(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = Utf8SequenceLength(text);
    if (length == 0) {  // not UTF-8; a lone 0x9B would be a terminal's CSI
      AppendEscaped(out, static_cast<unsigned char>(text.front()));
      text.remove_prefix(1);
      continue;
    }
    const std::string_view sequence = text.substr(0, length);
    text.remove_prefix(length);
    if (IsControlCharacter(sequence) || sequence == "\t" || sequence == "\r" || sequence == "\n") {
      // The last byte is enough to name a control: U+009B is stored as C2 9B and shows as \x9b,
      // and a one-byte control is its own last byte.
      AppendEscaped(out, static_cast<unsigned char>(sequence.back()));
    } else {
      out += sequence;
    }
  }
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscapingControls(out, text);
  return out;
}

std::string EscapeControlsOfLines(std::string_view lyrics) {
  std::string out;
  out.reserve(lyrics.size());
  for (std::size_t end; (end = lyrics.find('\n')) != std::string_view::npos; lyrics.remove_prefix(end + 1)) {
    AppendEscapingControls(out, lyrics.substr(0, end));
    out += '\n';
  }
  // What follows the last line feed, or the whole text if it has none.
  AppendEscapingControls(out, lyrics);
  return out;
}

}  // namespace lyrscan::cli
