/*
 * Carries out the index, search and songbook commands, each inside Guarded, which turns an
 * exception into one line on stderr and a failure status. Index passes its options to RunIndex and
 * prints the summary. SearchSongs and Songbook open the database for reading, gather their
 * results, and only then write to the output. The helpers between them make paths and snippets fit
 * for a terminal line or a JSON string, two targets with different rules for odd bytes.
 */
#include "cli/index/commands.h"

#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/index/database.h"
#include "cli/index/indexer.h"
#include "cli/index/search.h"
#include "cli/index/songbook_command.h"
#include "cli/output.h"
#include "cli/terminal_text.h"

namespace lyrscan::index {

namespace {

namespace fs = std::filesystem;

constexpr int kFailed = 1;
constexpr int kMalformedQuery = 2;

// One line, with the control characters a path or a query may hold shown
// escaped, so that neither breaks the line nor drives the terminal.
void Complain(const std::string& message) { cli::PrintError(cli::EscapeControls(message)); }

fs::path DatabaseOption(const std::optional<std::string>& given) {
  return given ? fs::path(*given) : DefaultDatabasePath();
}

// The command's own failures, one line each, for every body alike.
template <typename Body>
int Guarded(Body body) {
  try {
    return body();
  } catch (const CommandError& error) {
    Complain(error.what());
  } catch (const DatabaseError& error) {
    Complain(error.what());
  } catch (const std::exception& error) {
    Complain(error.what());
  }
  // Reached only after one of the handlers has run. A status the body returns itself, such as
  // kMalformedQuery, passes through unchanged.
  return kFailed;
}

int Index(const std::optional<std::string>& database, IndexOptions options) {
  options.database = DatabaseOption(database);
  options.database_named = database.has_value();
  // Progress is shown only when stderr is a terminal, so that a redirected stderr is not filled
  // with it.
  options.progress = isatty(STDERR_FILENO) == 1;
  const IndexSummary summary = RunIndex(options, Complain);
  cli::Output& out = cli::StandardOutput();
  out.Write(FormatSummary(summary) + "\n");
  // The summary is printed even when some folders could not be read; the status alone then marks
  // the run as failed.
  return out.Finish(summary.folders_unread ? kFailed : 0);
}

// A path as text that names it exactly and stays on one line: a backslash
// doubled, control characters and bytes that are not UTF-8 as \xNN.
std::string PathText(std::string_view path) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(path.size());
  // Writes one byte as four characters: 0x1B has the high half 1 and the low half 11, which gives
  // \x1b.
  const auto escape = [&](unsigned char byte) {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  };
  for (std::size_t i = 0; i < path.size();) {
    const auto byte = static_cast<unsigned char>(path[i]);
    if (byte < 0x80) {
      // Without the doubling, a file name that really holds the four characters \x1b would look
      // the same as one holding the byte 0x1B.
      if (byte == '\\') {
        out += "\\\\";
      } else if (byte < 0x20 || byte == 0x7F) {
        escape(byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    // The lead byte gives the sequence length. Bytes 0x80 to 0xC1 get 0: they are continuation
    // bytes, or leads that could only encode ASCII in two bytes.
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
    bool valid = length > 0 && byte <= 0xF4 && i + length <= path.size();
    for (std::size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(path[i + k]) & 0xC0) == 0x80;
    // After 0xE0, a second byte below 0xA0 encodes a value that fits in two bytes; after 0xED, one
    // from 0xA0 up encodes a surrogate. Neither is valid UTF-8.
    if (valid && length == 3) {
      const auto second = static_cast<unsigned char>(path[i + 1]);
      valid = !(byte == 0xE0 && second < 0xA0) && !(byte == 0xED && second >= 0xA0);
    }
    // The same for four bytes: 0xF0 with a second byte below 0x90 is too long a form, and 0xF4
    // with 0x90 or more lies beyond U+10FFFF.
    if (valid && length == 4) {
      const auto second = static_cast<unsigned char>(path[i + 1]);
      valid = !(byte == 0xF0 && second < 0x90) && !(byte == 0xF4 && second >= 0x90);
    }
    // The C1 controls (U+0080-U+009F) are escaped as the bytes they are.
    if (valid && length == 2 && byte == 0xC2 && static_cast<unsigned char>(path[i + 1]) < 0xA0) valid = false;
    // Only the lead byte is escaped and the scan resumes at the next one. For C2 85 that gives
    // \xc2, and then 85, which cannot lead a sequence, gives \x85.
    if (!valid) {
      escape(byte);
      ++i;
      continue;
    }
    out.append(path.substr(i, length));
    i += length;
  }
  return out;
}

// Whether the bytes are UTF-8 as JSON can carry them unchanged.
bool IsUtf8(std::string_view text) {
  // Unlike PathText, this accepts control characters, because JSON has its own escapes for them.
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
    if (length == 0 || byte > 0xF4 || i + length > text.size()) return false;
    // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two, three
    // or four bytes. For C3 A9 the lead gives 3, and 3 << 6 joined with 0x29 makes 0xE9.
    char32_t code = length == 1 ? byte : byte & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Indexed by sequence length; entry 0 is a filler. E0 80 80 decodes to 0, below the 0x800 that
    // three bytes must reach, and is refused.
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::string Hex(std::string_view bytes) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // The cast matters where char is signed: a byte from 0x80 up would otherwise shift to a
    // negative index.
    out += kHex[static_cast<unsigned char>(c) >> 4];
    out += kHex[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// The snippet's controls escaped, its marks kept for RenderSnippet.
std::string EscapeAroundMarks(std::string_view snippet) {
  std::string out;
  std::size_t from = 0;
  // The loop runs one step past the last byte so that the text after the final mark is written
  // too; the size checks keep that step from reading a byte.
  for (std::size_t at = 0; at <= snippet.size(); ++at) {
    if (at < snippet.size() && snippet[at] != kMarkStart && snippet[at] != kMarkEnd) continue;
    out += cli::EscapeControls(snippet.substr(from, at - from));
    if (at < snippet.size()) out += snippet[at];
    from = at + 1;
  }
  return out;
}

int SearchSongs(const std::optional<std::string>& database, const std::string& typed, const SearchOptions& options,
                bool json, bool bold) {
  const fs::path path = DatabaseOption(database);
  const Connection connection = OpenForReading(path);
  SearchResult result;
  try {
    result = Search(connection.get(), typed, options);
  } catch (const QueryError& error) {
    // A pasted page is named by its beginning.
    constexpr std::size_t kShown = 60;
    std::string shown = typed.substr(0, kShown);
    // A cut at 60 bytes may split a character. While the first byte left out is a continuation
    // byte, one more is dropped: for a two-byte character at offsets 59 and 60, the text shrinks
    // to 59 bytes and the character goes whole.
    while (!shown.empty() && shown.size() < typed.size() &&
           (static_cast<unsigned char>(typed[shown.size()]) & 0xC0) == 0x80) {
      shown.pop_back();
    }
    if (shown.size() < typed.size()) shown += "…";
    Complain("cannot search for " + shown + ": " + error.what());
    return kMalformedQuery;
  } catch (const DatabaseError& error) {
    // Leaves by a DamagedIndex or another CommandError that names the database, which Guarded then
    // prints.
    ThrowFailure(path, "cannot search the index", error);
  }
  // Goes to stderr, so the output holds results only; in JSON each record carries the correction
  // instead.
  if (!json && !result.corrected.empty()) Complain("searched for: " + result.corrected);
  cli::Output& out = cli::StandardOutput();
  const auto& hits = result.hits;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const Hit& hit = hits[i];
    // Hides the outer path, which is the database file. The conditional makes a new string either
    // way, and the reference keeps it alive for this pass of the loop.
    const std::string& path = hit.paths.empty() ? std::string() : hit.paths.front();
    // A negative low key means the range is not known, and both output forms then leave it out.
    const std::string range = hit.low_key >= 0 ? NoteName(hit.low_key) + "-" + NoteName(hit.high_key) : std::string();
    if (json) {
      constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
      nlohmann::ordered_json record;
      record["path"] = path;
      // A path that is not UTF-8 cannot be a JSON string as it is: its
      // bytes follow in hexadecimal.
      if (!IsUtf8(path)) record["path_bytes"] = Hex(path);
      record["title"] = hit.title;
      record["author"] = hit.author;
      record["language"] = hit.language;
      record["lang"] = hit.lang;
      if (hit.low_key >= 0) {
        record["range"] = range;
        record["common_low_key"] = hit.low_key;
        record["common_high_key"] = hit.high_key;
      }
      record["score"] = hit.score;
      record["snippet"] = RenderSnippet(hit.snippet, false);
      record["paths"] = hit.paths;
      // One path that is not UTF-8 brings in the bytes of all of them, so that entries of
      // "paths_bytes" and "paths" match by position.
      if (std::any_of(hit.paths.begin(), hit.paths.end(), [](const std::string& p) { return !IsUtf8(p); })) {
        nlohmann::ordered_json bytes = nlohmann::ordered_json::array();
        for (const std::string& p : hit.paths) bytes.push_back(Hex(p));
        record["paths_bytes"] = bytes;
      }
      if (!result.corrected.empty()) record["corrected"] = result.corrected;
      out.Write(record.dump(-1, ' ', false, kReplace) + "\n");
      out.Flush();
      continue;
    }
    // With either part empty, joining the two gives the one that is there, without a stray dash.
    std::string heading =
        hit.title.empty() || hit.author.empty() ? hit.title + hit.author : hit.title + " - " + hit.author;
    if (!range.empty()) heading += " (" + range + ")";
    if (i > 0) out.Write("\n");
    out.Write(PathText(path) + "\n  " + cli::EscapeControls(heading) + "\n");
    if (!hit.snippet.empty()) out.Write("  " + RenderSnippet(EscapeAroundMarks(hit.snippet), bold) + "\n");
    for (std::size_t other = 1; other < hit.paths.size(); ++other) {
      // Up to five paths are listed in full, since a closing line for a single path would save
      // nothing. With six, the first four are shown and the line counts 6 - 4 = 2 others.
      if (other == 4 && hit.paths.size() > 5) {
        out.Write("  also at " + std::to_string(hit.paths.size() - 4) + " other paths\n");
        break;
      }
      out.Write("  also " + PathText(hit.paths[other]) + "\n");
    }
    out.Flush();
  }
  return out.Finish(hits.empty() ? kFailed : 0);
}

int Songbook(const std::optional<std::string>& database, const std::optional<std::string>& output) {
  const fs::path path = DatabaseOption(database);
  const Connection connection = OpenForReading(path);
  // The page lists every song: a damaged part anywhere would leave it short.
  CheckWhole(connection.get(), path);
  std::vector<SongbookEntry> entries;
  try {
    entries = SongbookEntries(connection.get());
  } catch (const DatabaseError& error) {
    ThrowFailure(path, "cannot read the index", error);
  }
  // The whole page is ready before any output is touched, so a failure to read the index leaves an
  // existing songbook file as it was.
  const std::string page = RenderSongbook(entries);
  if (output) {
    WriteSongbookFile(*output, page);
    return 0;
  }
  cli::Output& out = cli::StandardOutput();
  out.Write(page);
  return out.Finish(0);
}

}  // namespace

int IndexCommand(const std::optional<std::string>& database, IndexOptions options) {
  // Guarded runs the lambda before it returns, so the parameters it captures by reference are
  // still alive.
  return Guarded([&] { return Index(database, std::move(options)); });
}

int SearchCommand(const std::optional<std::string>& database, const std::string& query, const SearchOptions& options,
                  bool json, bool color) {
  return Guarded([&] { return SearchSongs(database, query, options, json, color); });
}

int SongbookCommand(const std::optional<std::string>& database, const std::optional<std::string>& output) {
  return Guarded([&] { return Songbook(database, output); });
}

}  // namespace lyrscan::index
