/*
 * Turns each path into a record on the output and, where something went wrong, a line on stderr.
 * ReadSongs drives the work: the song is read, CodePageFor settles how its bytes are decoded, and
 * JsonRecord or TextRecord lays out the result. Running out of memory while a song is read or laid
 * out is caught inside the loop, so the next path is still tried. A failed file makes the exit
 * status 1, and a failed write ends the run.
 */
#include "cli/front/read_songs.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <new>

#include "cli/song_file.h"
#include "cli/terminal_text.h"
#include "parser/kar_parser.h"
#include "text/codepage.h"

namespace lyrscan::cli {

namespace {

// A code page given outright wins over detection, and detection wins over the default for the
// song's tags.
unsigned CodePageFor(const SongRequest& options, const Song& song) {
  if (options.code_page) return *options.code_page;
  if (options.detect_code_page) return lyrscan::DetectCodePage(song.info, song.lyrics);
  return lyrscan::DefaultCodePage(song.info);
}

std::string JsonRecord(const std::string& path, const Song& song, unsigned code_page) {
  const KarInfo& info = song.info;
  nlohmann::ordered_json record;
  record["file"] = path;
  record["ok"] = song.parsed;
  record["IsKaraoke"] = info.IsKaraoke;
  record["Language"] = lyrscan::DecodeCodePage(info.Language, code_page);
  record["Title"] = lyrscan::DecodeCodePage(info.Title, code_page);
  record["Author"] = lyrscan::DecodeCodePage(info.Author, code_page);
  record["Charset"] = info.Charset;
  record["Codepage"] = code_page;
  record["MelodyChannel"] = info.MelodyChannel;
  record["MinKey"] = info.MinKey;
  record["MaxKey"] = info.MaxKey;
  record["CommonLowKey"] = info.CommonLowKey;
  record["CommonHighKey"] = info.CommonHighKey;
  record["Lyrics"] = lyrscan::DecodeCodePage(song.lyrics, code_page);
  // The indent of -1 keeps the record on one line, and the replace handler keeps a path that is
  // not UTF-8 from throwing.
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

// The header and the lyrics, one line each as laid out, with every control
// character escaped so a song cannot drive the terminal.
std::string TextRecord(const std::string& path, const Song& song, unsigned code_page, bool first) {
  using lyrscan::cli::EscapeControls;
  const KarInfo& info = song.info;
  std::string text = first ? "== " : "\n== ";
  text += EscapeControls(path);
  text += "\nTitle:    " + EscapeControls(lyrscan::DecodeCodePage(info.Title, code_page));
  text += "\nAuthor:   " + EscapeControls(lyrscan::DecodeCodePage(info.Author, code_page));
  text += "\nLanguage: " + EscapeControls(lyrscan::DecodeCodePage(info.Language, code_page));
  text += "\n\n";
  text += lyrscan::cli::EscapeControlsOfLines(lyrscan::DecodeCodePage(song.lyrics, code_page));
  return text;
}

// The record of a file that ran out of memory: as little as there is.
std::string NoMemoryRecord(const std::string& path, const SongRequest& options) noexcept {
  if (!options.json) return {};
  // Building even this record allocates, and the function is noexcept: a second bad_alloc that got
  // out would end the program.
  try {
    Song empty;
    empty.status = lyrscan::cli::SongStatus::kNoMemory;
    return JsonRecord(path, empty, CodePageFor(options, empty));
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace

int ReadSongs(const std::vector<std::string>& paths, const SongRequest& options, Output& out) {
  int status = 0;
  bool first_text = true;
  for (const std::string& path : paths) {
    std::string record;
    const char* problem = nullptr;
    try {
      const Song song = lyrscan::cli::ReadSong(path);
      // The pointer is used after song is gone, so it must name text that outlives the song.
      problem = lyrscan::cli::Problem(song);
      if (options.json) {
        record = JsonRecord(path, song, CodePageFor(options, song));
      } else if (song.info.IsKaraoke) {
        record = TextRecord(path, song, CodePageFor(options, song), first_text);
        // Set only once the record exists: if laying it out ran out of memory, the next song still
        // counts as the first and gets no blank line before it.
        first_text = false;
      }
    } catch (const std::bad_alloc&) {
      problem = "Not enough memory";
      record = NoMemoryRecord(path, options);
    }
    if (problem != nullptr) {
      std::string message = EscapeControls(path) + ": " + problem;
      std::error_code ignored;
      // The error_code form reports a file system error without throwing; the hint is then just
      // left out.
      if (std::filesystem::is_directory(path, ignored)) {
        message += " (a folder; lyrscan index " + EscapeControls(path) + " reads the songs in it)";
      }
      PrintError(message);
      status = 1;
    }
    if (!out.Write(record) || !out.Flush()) break;
  }
  return out.Finish(status);
}

}  // namespace lyrscan::cli
