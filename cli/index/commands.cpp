#include "cli/index/commands.h"

#include <unistd.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
constexpr int kUsage = 2;

// One line, with the control characters a path or a query may hold shown
// escaped, so that neither breaks the line nor drives the terminal.
void Complain(const std::string& message) { cli::PrintError(cli::EscapeControls(message)); }

fs::path DatabaseOption(const std::optional<std::string>& given) {
  return given ? fs::path(*given) : DefaultDatabasePath();
}

int Index(const std::optional<std::string>& database, IndexOptions options) {
  options.database = DatabaseOption(database);
  options.progress = isatty(STDERR_FILENO) == 1;
  const IndexSummary summary = RunIndex(options, Complain);
  cli::Output& out = cli::StandardOutput();
  out.Write(FormatSummary(summary) + "\n");
  return out.Finish(summary.roots_missing ? kFailed : 0);
}

// A path as text that names it exactly and stays on one line: a backslash
// doubled, control characters and bytes that are not UTF-8 as \xNN.
std::string PathText(std::string_view path) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(path.size());
  const auto escape = [&](unsigned char byte) {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  };
  for (std::size_t i = 0; i < path.size();) {
    const auto byte = static_cast<unsigned char>(path[i]);
    if (byte < 0x80) {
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
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
    bool valid = length > 0 && byte <= 0xF4 && i + length <= path.size();
    for (std::size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(path[i + k]) & 0xC0) == 0x80;
    if (valid && length == 3) {
      const auto second = static_cast<unsigned char>(path[i + 1]);
      valid = !(byte == 0xE0 && second < 0xA0) && !(byte == 0xED && second >= 0xA0);
    }
    if (valid && length == 4) {
      const auto second = static_cast<unsigned char>(path[i + 1]);
      valid = !(byte == 0xF0 && second < 0x90) && !(byte == 0xF4 && second >= 0x90);
    }
    // The C1 controls (U+0080-U+009F) are escaped as the bytes they are.
    if (valid && length == 2 && byte == 0xC2 && static_cast<unsigned char>(path[i + 1]) < 0xA0) valid = false;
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
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
    if (length == 0 || byte > 0xF4 || i + length > text.size()) return false;
    char32_t code = length == 1 ? byte : byte & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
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
    out += kHex[static_cast<unsigned char>(c) >> 4];
    out += kHex[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// The snippet's controls escaped, its marks kept for RenderSnippet.
std::string EscapeAroundMarks(std::string_view snippet) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = 0; at <= snippet.size(); ++at) {
    if (at < snippet.size() && snippet[at] != kMarkStart && snippet[at] != kMarkEnd) continue;
    out += cli::EscapeControls(snippet.substr(from, at - from));
    if (at < snippet.size()) out += snippet[at];
    from = at + 1;
  }
  return out;
}

int SearchCommand(const std::optional<std::string>& database, const std::vector<std::string>& words, bool json,
                  const SearchOptions& options) {
  std::string typed;
  for (const std::string& word : words) typed += (typed.empty() ? "" : " ") + word;
  const Connection connection = OpenForReading(DatabaseOption(database));
  SearchResult result;
  try {
    result = Search(connection.get(), typed, options);
  } catch (const QueryError& error) {
    // A pasted page is named by its beginning.
    constexpr std::size_t kShown = 60;
    std::string shown = typed.substr(0, kShown);
    while (shown.size() > 0 && shown.size() < typed.size() &&
           (static_cast<unsigned char>(typed[shown.size()]) & 0xC0) == 0x80) {
      shown.pop_back();
    }
    if (shown.size() < typed.size()) shown += "…";
    Complain("cannot search for " + shown + ": " + error.what());
    return kUsage;
  } catch (const DatabaseError& error) {
    Complain(std::string("cannot search the index: ") + error.what());
    return kFailed;
  }
  const bool terminal = isatty(STDOUT_FILENO) == 1;
  const bool bold = terminal && std::getenv("NO_COLOR") == nullptr;
  if (!json && !result.corrected.empty()) Complain("searched for: " + result.corrected);
  cli::Output& out = cli::StandardOutput();
  const auto& hits = result.hits;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const Hit& hit = hits[i];
    const std::string& path = hit.paths.empty() ? std::string() : hit.paths.front();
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
        record["CommonLowKey"] = hit.low_key;
        record["CommonHighKey"] = hit.high_key;
      }
      record["score"] = hit.score;
      record["snippet"] = RenderSnippet(hit.snippet, false);
      record["paths"] = hit.paths;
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
    std::string heading =
        hit.title.empty() || hit.author.empty() ? hit.title + hit.author : hit.title + " - " + hit.author;
    if (!range.empty()) heading += " (" + range + ")";
    if (i > 0) out.Write("\n");
    out.Write(PathText(path) + "\n  " + cli::EscapeControls(heading) + "\n");
    if (!hit.snippet.empty()) out.Write("  " + RenderSnippet(EscapeAroundMarks(hit.snippet), bold) + "\n");
    for (std::size_t other = 1; other < hit.paths.size(); ++other) {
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

void WriteFileWhole(const fs::path& path, const std::string& text) {
  // Written beside it and renamed, so a reader never sees half a page.
  const fs::path partial = path.string() + ".partial-" + std::to_string(getpid());
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      const int error = errno;
      std::error_code ignored;
      fs::remove(partial, ignored);
      throw CommandError("cannot write " + path.string() + ": " + std::strerror(error));
    }
  }
  std::error_code error;
  fs::rename(partial, path, error);
  if (error) {
    fs::remove(partial, error);
    throw CommandError("cannot write " + path.string() + ": " + error.message());
  }
}

int Songbook(const std::optional<std::string>& database, const std::optional<std::string>& output) {
  const Connection connection = OpenForReading(DatabaseOption(database));
  std::vector<SongbookEntry> entries;
  try {
    entries = SongbookEntries(connection.get());
  } catch (const DatabaseError& error) {
    Complain(std::string("cannot read the index: ") + error.what());
    return kFailed;
  }
  const std::string page = RenderSongbook(entries);
  if (output) {
    WriteFileWhole(*output, page);
    return 0;
  }
  cli::Output& out = cli::StandardOutput();
  out.Write(page);
  return out.Finish(0);
}

}  // namespace

bool IsCollectionCommand(std::string_view name) { return name == "index" || name == "search" || name == "songbook"; }

int RunCollectionCommand(int argc, char** argv) {
  const std::string name = argv[0];
  CLI::App app;
  app.name("lyrscan " + name);
  std::optional<std::string> database;
  app.add_option("--db", database, "The index file (default: $XDG_DATA_HOME/lyrscan/index.sqlite)");

  IndexOptions index_options;
  bool json = false;
  SearchOptions search_options;
  bool words_only = false;
  bool syntax_only = false;
  std::vector<std::string> words;
  std::optional<std::string> output;
  if (name == "index") {
    app.description(
        "Adds the karaoke files (.kar, .mid, .midi) under the folders to the index, reading only new"
        " and changed ones, and drops those gone.");
    app.add_option("--batch", index_options.batch, "Files per transaction (default: 500)")
        ->check(CLI::Range(1, 1000000));
    app.add_option("--threads", index_options.threads, "Parsing threads (default: one per core)")
        ->check(CLI::Range(1, 1024));
    app.add_flag("--verbose", index_options.verbose, "Name each file that cannot be read and each batch committed");
    app.add_option("PATH", index_options.roots, "Folders (or files) to index")->required();
  } else if (name == "search") {
    app.description("Finds songs by words of their title, author or lyrics.");
    app.add_flag("--json", json, "Print one JSON object per hit and line");
    app.add_option("--limit", search_options.limit, "Hits to print at most (default: 20)")
        ->check(CLI::Range(1, 100000000));
    app.add_option("--language", search_options.language, "Only songs in this language (en, ru, ENG, German...)");
    app.add_option("--author", search_options.author, "Only songs whose author holds these words");
    app.add_option("--range", search_options.range, "Only songs whose melody lies within these notes (A2-E4)");
    auto* words_flag = app.add_flag("--words", words_only, "Take the query as plain words, however it is written");
    app.add_flag("--syntax", syntax_only,
                 "Take the query as query syntax: \"phrases\", title:, author:, lyrics:, AND, OR, NOT, NEAR(), prefix*")
        ->excludes(words_flag);
    app.add_option("QUERY", words,
                   "Words to find, such as a line remembered; fields such as author: and language:,"
                   " quoted \"phrases\" and prefix* work too")
        ->required();
  } else {
    app.description("Writes the song book: one HTML page listing every karaoke song by author, with a search box.");
    app.add_option("-o,--output", output, "The page's file (default: standard output)");
  }
  try {
    app.parse(argc, argv);  // argv[0], the command's name, stands as the program's
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return error.get_exit_code() == 0 ? 0 : kUsage;
  }

  try {
    if (name == "index") return Index(database, index_options);
    if (name == "search") {
      search_options.mode = words_only ? QueryMode::kWords : syntax_only ? QueryMode::kSyntax : QueryMode::kAuto;
      if (search_options.range && !ParseRange(*search_options.range)) {
        Complain("--range " + *search_options.range + ": give the lowest and the highest note, such as A2-E4");
        return kUsage;
      }
      return SearchCommand(database, words, json, search_options);
    }
    return Songbook(database, output);
  } catch (const CommandError& error) {
    Complain(error.what());
  } catch (const DatabaseError& error) {
    Complain(error.what());
  } catch (const std::exception& error) {
    Complain(error.what());
  }
  return kFailed;
}

}  // namespace lyrscan::index
