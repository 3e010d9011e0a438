#include "cli/html_output.h"

#include <new>
#include <string>

#include "cli/song_file.h"
#include "cli/terminal_text.h"
#include "text/codepage.h"

namespace lyrscan::cli {

namespace {

void AppendMeta(std::string& out, std::string_view name, std::string_view content) {
  if (content.empty()) return;
  out += "<meta name=\"";
  out += name;
  out += "\" content=\"";
  AppendHtmlEscaped(out, content);
  out += "\">\n";
}

// Every line end, "\r\n" or a lone '\r' or '\n', becomes one <br>.
void AppendLyrics(std::string& out, std::string_view lyrics) {
  while (!lyrics.empty()) {
    const std::size_t end = lyrics.find_first_of("\r\n");
    AppendHtmlEscaped(out, lyrics.substr(0, end));
    if (end == std::string_view::npos) {
      out += '\n';
      return;
    }
    out += "<br>\n";
    const bool crlf = lyrics[end] == '\r' && end + 1 < lyrics.size() && lyrics[end + 1] == '\n';
    lyrics.remove_prefix(end + (crlf ? 2 : 1));
  }
}

}  // namespace

void AppendHtmlEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        const auto byte = static_cast<unsigned char>(c);
        out += (byte < 0x20 && c != '\t') || byte == 0x7F ? ' ' : c;
    }
  }
}

std::string SongHtml(const SongText& song) {
  std::string html =
      "<!DOCTYPE html>\n<html>\n<head>\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html;charset=UTF-8\">\n";
  if (!song.title.empty()) {
    html += "<title>";
    AppendHtmlEscaped(html, song.title);
    html += "</title>\n";
  }
  AppendMeta(html, "author", song.author);
  AppendMeta(html, "language", song.language);
  html += "</head>\n<body>\n";
  AppendLyrics(html, song.lyrics);
  html += "</body>\n</html>\n";
  return html;
}

SongFile ReadSongText(const std::string& path) {
  SongFile file;
  if (path.find('\0') != std::string::npos) {  // the system would read only the name's start
    file.error = "Cannot open file";
    return file;
  }
  const Song song = ReadSong(path);
  if (song.status != SongStatus::kRead) {
    file.error = Problem(song);
    return file;
  }
  if (!song.parsed) {
    file.error = "Not a readable Standard MIDI file";
    return file;
  }
  file.ok = true;
  if (!song.info.IsKaraoke) return file;  // a plain MIDI file: nothing to index but its name
  const unsigned code_page = DetectCodePage(song.info, song.lyrics);
  file.text.title = DecodeCodePage(song.info.Title, code_page);
  file.text.author = DecodeCodePage(song.info.Author, code_page);
  file.text.language = DecodeCodePage(song.info.Language, code_page);
  file.text.lyrics = DecodeCodePage(song.lyrics, code_page);
  return file;
}

int PrintSongHtml(const std::string& path, Output& out) {
  try {
    const SongFile song = ReadSongText(path);
    if (!song.ok) {
      PrintError(EscapeControls(path) + ": " + song.error);
      return out.Finish(1);
    }
    out.Write(SongHtml(song.text));
  } catch (const std::bad_alloc&) {
    PrintError(EscapeControls(path) + ": Not enough memory");
    return out.Finish(1);
  }
  return out.Finish(0);
}

}  // namespace lyrscan::cli
