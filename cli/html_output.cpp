#include "cli/html_output.h"

#include <string>

#include "parser/kar_parser.h"
#include "platform/failure.h"
#include "text/codepage.h"

namespace lyrscan {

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

std::string OpenFailure(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "No such file";
    case ERROR_ACCESS_DENIED: return "Permission denied, or not a file";
    default: return "Cannot open file (system error " + std::to_string(error) + ")";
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
  SongFile song;
  if (path.find('\0') != std::string::npos) {
    song.error = "No such file";
    return song;
  }
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    song.error = OpenFailure(GetLastError());
    return song;
  }
  KarInfo info;
  std::string lyrics;
  bool parsed = false;
  DWORD read_error = ERROR_SUCCESS;
  try {
    // A format fault leaves the last error alone; a failed read sets it.
    SetLastError(ERROR_SUCCESS);
    parsed = ParseKarFile(&file, lyrics, info);
    read_error = GetLastError();
  } catch (const Failure&) {
    read_error = ERROR_NOT_ENOUGH_MEMORY;
  }
  CloseHandle(file);
  if (!parsed) {
    song.error = read_error == ERROR_SUCCESS ? "Not a Standard MIDI file"
                 : read_error == ERROR_NOT_ENOUGH_MEMORY || read_error == ERROR_OUTOFMEMORY
                     ? "Out of memory"
                     : "Cannot read file (system error " + std::to_string(read_error) + ")";
    return song;
  }
  song.ok = true;
  if (!info.IsKaraoke) return song;  // a plain MIDI file: nothing to index but its name
  const unsigned code_page = DetectCodePage(info, lyrics);
  song.text.title = DecodeCodePage(info.Title, code_page);
  song.text.author = DecodeCodePage(info.Author, code_page);
  song.text.language = DecodeCodePage(info.Language, code_page);
  song.text.lyrics = DecodeCodePage(lyrics, code_page);
  return song;
}

int PrintSongHtml(const std::string& path, std::ostream& out, std::ostream& err) {
  const SongFile song = ReadSongText(path);
  if (!song.ok) {
    err << "lyrscan: " << path << ": " << song.error << '\n';
    return 1;
  }
  out << SongHtml(song.text);
  out.flush();
  if (!out) {
    err << "lyrscan: cannot write the document\n";
    return 1;
  }
  return 0;
}

}  // namespace lyrscan
