/*
 * Turns one song file into a complete HTML page. ReadSongDocument reads the file and decodes its
 * texts, SongHtml lays them out, and PrintSongHtml joins the two and picks the exit status. The
 * song's texts pass through AppendHtmlEscaped on their way into the page, so markup characters in
 * a lyric stay text. The page is built whole in memory before Write gets it, so a file that cannot
 * be read puts no part of a page on the output.
 */
#include "cli/html_output.h"

#include <new>
#include <string>
#include <utility>

#include "cli/terminal_text.h"
#include "song/decoded_song.h"
#include "song/song_file.h"
#include "text/html_escape.h"

namespace lyrscan::cli {

namespace {

// Only content is escaped; name goes in as it is and must be a plain literal, as it is at both
// calls.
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
    // Looking one byte ahead keeps "\r\n" from giving two breaks: "a\r\nb" has its end at 1, drops
    // 3 bytes and comes out as "a<br>\nb\n". The size check covers a '\r' that is the last byte.
    const bool crlf = lyrics[end] == '\r' && end + 1 < lyrics.size() && lyrics[end + 1] == '\n';
    lyrics.remove_prefix(end + (crlf ? 2 : 1));
  }
}

}  // namespace

std::string SongHtml(const HtmlSongText& song) {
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

SongDocument ReadSongDocument(const std::string& path) {
  SongDocument document;
  const SongFile file = ReadSongFile(path);
  // A null problem means the file was read; otherwise ok stays false and the reason travels in
  // error.
  if (const char* problem = SongFileProblem(file.Status)) {
    document.error = problem;
    return document;
  }
  document.ok = true;
  // A plain MIDI file: nothing to index but its name.
  if (!file.Song.HasWords() && !file.Song.Info.IsKaraoke) return document;
  DecodedSong song = DecodeSong(file.Song, {CodePageChoice::Rule::kDetect}, path);
  document.text.title = std::move(song.Title);
  document.text.author = std::move(song.Author);
  document.text.language = std::move(song.Language);
  document.text.lyrics = std::move(song.Lyrics);
  return document;
}

int PrintSongHtml(const std::string& path, Output& out) {
  try {
    const SongDocument song = ReadSongDocument(path);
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
