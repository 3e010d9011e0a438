#include "cli/terminal_text.h"

namespace lyrscan::cli {

namespace {

void AppendEscaped(std::string& out, unsigned value) {
  constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[(value >> 4) & 0xF];
  out += kDigits[value & 0xF];
}

void AppendEscapingControls(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      AppendEscaped(out, byte);
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      AppendEscaped(out, static_cast<unsigned char>(text[++i]));
    } else {
      out += text[i];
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
  for (std::size_t end; (end = lyrics.find("\r\n")) != std::string_view::npos; lyrics.remove_prefix(end + 2)) {
    AppendEscapingControls(out, lyrics.substr(0, end));
    out += '\n';
  }
  AppendEscapingControls(out, lyrics);
  return out;
}

}  // namespace lyrscan::cli
