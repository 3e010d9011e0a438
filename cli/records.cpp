/*
 * Makes a text or JSON record of each file and prints them one at a time. PrintSongs gets a file's
 * text and problem from SongRecord, which reads it either by the plug-in's rules or through
 * ReadSongFile. Both ways end in a DecodedSong, which TextRecord or JsonFields lays out. Problems
 * go to stderr and records to the Output; a file's problem lets the run go on, while a failed
 * write ends it.
 */
#include "cli/records.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <new>

#include "cli/terminal_text.h"
#include "parser/file_bytes.h"

namespace lyrscan::cli {

namespace {

constexpr const char* kNoLyrics = "This file contains no lyrics";

// Line ends as the plug-in writes them, CR LF, so a JSON reader gets the same
// lyrics from either view.
std::string CrLfLines(std::string_view lyrics) {
  std::string out;
  out.reserve(lyrics.size() + lyrics.size() / 16);
  for (const char c : lyrics) {
    // Expects bare LF line ends: "a\nb" gains a CR before the LF, but an existing CR LF would come
    // out as CR CR LF.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string Dump(const nlohmann::ordered_json& record) {
  // The indent of -1 keeps the object on one line. Paths may hold bytes that are not UTF-8;
  // `replace` puts U+FFFD for them where the default handler would throw.
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

// lyrscan.dll's reading of a file: the text events only, raw fields, decoded
// in the code page the options give.
struct PluginSong {
  SongStatus status = SongStatus::kCannotOpen;
  KarInfo info;
  std::string lyrics;  // CR LF line ends, narrow
};

PluginSong ReadPluginSong(const std::string& path, std::uint64_t max_size) {
  PluginSong song;
  song.status = ParseSongFile(path, max_size, song, [](std::span<const std::uint8_t> bytes, PluginSong& read) {
    return ParseKarBuffer(bytes, read.lyrics, read.info);
  });
  return song;
}

DecodedSong DecodePluginSong(const PluginSong& song, const CodePageChoice& choice) {
  DecodedSong decoded;
  decoded.IsKaraoke = song.info.IsKaraoke;
  decoded.Info = song.info;
  decoded.From = song.lyrics.empty() ? LyricsFrom::kNone : LyricsFrom::kText;
  // Chosen once, from the charset flag, title, author and lyrics together, and before any
  // decoding, so that all four fields below are read in the same code page.
  decoded.CodePage =
      SongCodePage(choice, {song.info.Charset == kRussianCharset, song.info.Title, song.info.Author, song.lyrics});
  decoded.Title = DecodeCodePage(song.info.Title, decoded.CodePage);
  decoded.Author = DecodeCodePage(song.info.Author, decoded.CodePage);
  decoded.Language = DecodeCodePage(song.info.Language, decoded.CodePage);
  decoded.Lyrics = LinesEndingInNewline(DecodeCodePage(song.lyrics, decoded.CodePage));
  return decoded;
}

nlohmann::ordered_json JsonFields(const std::string& path, bool parsed, const DecodedSong& song, bool with_source,
                                  JsonKeys keys) {
  const KarInfo& info = song.Info;
  const bool legacy = keys == JsonKeys::kLegacy;
  nlohmann::ordered_json record;
  // Picks one of the two names for a key, so both styles share one list of values. The record
  // keeps insertion order, so the order of these calls is the order of keys in the output.
  const auto field = [&](const char* shared, const char* first) -> nlohmann::ordered_json& {
    return record[legacy ? first : shared];
  };
  field("path", "file") = path;
  field("ok", "ok") = parsed;
  field("is_karaoke", "IsKaraoke") = song.IsKaraoke;
  field("language", "Language") = song.Language;
  field("title", "Title") = song.Title;
  field("author", "Author") = song.Author;
  field("charset", "Charset") = info.Charset;
  field("code_page", "Codepage") = song.CodePage;
  if (with_source) field("lyrics_from", "LyricsFrom") = LyricsFromName(song.From);
  field("melody_channel", "MelodyChannel") = info.MelodyChannel;
  field("min_key", "MinKey") = info.MinKey;
  field("max_key", "MaxKey") = info.MaxKey;
  field("common_low_key", "CommonLowKey") = info.CommonLowKey;
  field("common_high_key", "CommonHighKey") = info.CommonHighKey;
  field("lyrics", "Lyrics") = CrLfLines(song.Lyrics);
  return record;
}

// The record of a file that was not read: its code page as the options
// would choose it for a song of no text.
DecodedSong Unread(const CodePageChoice& choice) {
  DecodedSong song;
  song.CodePage = SongCodePage(choice, {});
  return song;
}

// One file's record and the problem to report, if any.
struct Record {
  std::string text;
  const char* problem = nullptr;
};

// Text and problem are set independently. JSON gives a record even for a file that could not be
// read, with `ok` false, while the text form leaves the text empty then.
Record SongRecord(const std::string& path, const RecordOptions& options, bool first_text) {
  Record record;
  const bool json = options.form == RecordForm::kJson;
  if (options.as_plugin) {
    const PluginSong song = ReadPluginSong(path, options.max_file_size);
    record.problem = SongFileProblem(song.status);
    const bool read = song.status == SongStatus::kRead;
    const DecodedSong decoded = read ? DecodePluginSong(song, options.code_page) : Unread(options.code_page);
    // Here the karaoke flag decides, not the words: a flagged file with empty lyrics is printed
    // without a problem.
    if (read && !song.info.IsKaraoke) record.problem = kNoLyrics;
    if (json) {
      record.text = Dump(JsonFields(path, read, decoded, false, options.json_keys));
    } else if (read && song.info.IsKaraoke) {
      record.text = TextRecord(path, decoded, first_text);
    }
    return record;
  }
  const SongFile file = ReadSongFile(path, options.max_file_size);
  record.problem = SongFileProblem(file.Status);
  const bool read = file.Status == SongStatus::kRead;
  const DecodedSong decoded = read ? DecodeSong(file.Song, options.code_page, path) : Unread(options.code_page);
  if (read && !decoded.HasWords()) record.problem = kNoLyrics;
  if (json) {
    record.text = JsonRecord(path, read, &decoded, options.json_keys);
  } else if (read && (decoded.HasWords() || decoded.IsKaraoke)) {
    record.text = TextRecord(path, decoded, first_text);
  }
  return record;
}

// The record of a file that ran out of memory: as little as there is.
std::string NoMemoryRecord(const std::string& path, const RecordOptions& options) noexcept {
  if (options.form != RecordForm::kJson) return {};
  // Even this small record allocates. If that fails too, the text is empty and PrintSongs still
  // reports the problem. Only bad_alloc is caught, so any other exception would end the process,
  // as the function is noexcept.
  try {
    const DecodedSong song = Unread(options.code_page);
    return Dump(JsonFields(path, false, song, !options.as_plugin, options.json_keys));
  } catch (const std::bad_alloc&) {
    return {};
  }
}

}  // namespace

std::string TextRecord(const std::string& path, const DecodedSong& song, bool first) {
  std::string text = first ? "== " : "\n== ";
  text += EscapeControls(path);
  text += "\nTitle:    " + EscapeControls(song.Title);
  text += "\nAuthor:   " + EscapeControls(song.Author);
  text += "\nLanguage: " + EscapeControls(song.Language);
  text += "\n\n";
  text += EscapeControlsOfLines(song.Lyrics);
  return text;
}

std::string JsonRecord(const std::string& path, bool parsed, const DecodedSong* song, JsonKeys keys) {
  // Stands in for a null song, so the record has the same keys with default values.
  const DecodedSong none;
  return Dump(JsonFields(path, parsed, song != nullptr ? *song : none, true, keys));
}

int PrintSongs(const std::vector<std::string>& paths, const RecordOptions& options, Output& out) {
  int status = 0;
  bool first_text = true;
  for (const std::string& path : paths) {
    Record record;
    try {
      record = SongRecord(path, options, first_text);
      // Cleared only by a record that has text: if the first file is refused, the second still
      // starts without a blank line.
      if (!record.text.empty() && options.form == RecordForm::kText) first_text = false;
    } catch (const std::bad_alloc&) {
      // Only this file is given up; the loop goes on with the next path.
      record.problem = "Not enough memory";
      record.text = NoMemoryRecord(path, options);
    }
    if (record.problem != nullptr) {
      std::string message = EscapeControls(path) + ": " + record.problem;
      std::error_code ignored;
      // The error_code overload keeps a failed check from throwing; it then just counts as no
      // folder.
      if (std::filesystem::is_directory(path, ignored)) {
        message += " (a folder; lyrscan index " + EscapeControls(path) + " reads the songs in it)";
      }
      PrintError(message);
      status = 1;
    }
    // Flushing per file puts each record out before the next file is read. After a failed write
    // the rest are not read, and Finish replaces the status with kWriteFailedStatus.
    if (!out.Write(record.text) || !out.Flush()) break;
  }
  return out.Finish(status);
}

}  // namespace lyrscan::cli
