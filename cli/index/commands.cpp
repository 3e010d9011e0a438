#include "cli/index/commands.h"

#include <unistd.h>
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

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
  return out.Finish(summary.folders_unread ? kFailed : 0);
}

int SearchCommand(const std::optional<std::string>& database, const std::vector<std::string>& words, bool json,
                  std::size_t limit) {
  std::string typed;
  for (const std::string& word : words) typed += (typed.empty() ? "" : " ") + word;
  const fs::path path = DatabaseOption(database);
  const Connection connection = OpenForReading(path);
  std::vector<Hit> hits;
  try {
    hits = Search(connection.get(), typed, limit);
  } catch (const QueryError& error) {
    Complain("cannot search for " + typed + ": " + error.what());
    return kUsage;
  } catch (const DatabaseError& error) {
    Complain(DescribeFailure(path, "cannot search the index", error).what());
    return kFailed;
  }
  const bool terminal = isatty(STDOUT_FILENO) == 1;
  const bool bold = terminal && std::getenv("NO_COLOR") == nullptr;
  cli::Output& out = cli::StandardOutput();
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const Hit& hit = hits[i];
    if (json) {
      nlohmann::ordered_json record;
      record["path"] = hit.path;
      record["title"] = hit.title;
      record["author"] = hit.author;
      record["language"] = hit.language;
      record["score"] = hit.score;
      record["snippet"] = RenderSnippet(hit.snippet, false);
      out.Write(record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
      out.Flush();
      continue;
    }
    const std::string heading =
        hit.title.empty() || hit.author.empty() ? hit.title + hit.author : hit.title + " - " + hit.author;
    if (i > 0) out.Write("\n");
    out.Write((terminal ? cli::EscapeControls(hit.path) : hit.path) + "\n  " +
              (terminal ? cli::EscapeControls(heading) : heading) + "\n");
    if (!hit.snippet.empty()) out.Write("  " + RenderSnippet(hit.snippet, bold) + "\n");
    out.Flush();
  }
  return out.Finish(hits.empty() ? kFailed : 0);
}

int Songbook(const std::optional<std::string>& database, const std::optional<std::string>& output) {
  const fs::path path = DatabaseOption(database);
  const Connection connection = OpenForReading(path);
  std::vector<SongbookEntry> entries;
  try {
    entries = SongbookEntries(connection.get());
  } catch (const DatabaseError& error) {
    Complain(DescribeFailure(path, "cannot read the index", error).what());
    return kFailed;
  }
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

bool IsCollectionCommand(std::string_view name) { return name == "index" || name == "search" || name == "songbook"; }

int RunCollectionCommand(int argc, char** argv) {
  const std::string name = argv[0];
  CLI::App app;
  app.name("lyrscan " + name);
  std::optional<std::string> database;
  app.add_option("--db", database, "The index file (default: $XDG_DATA_HOME/lyrscan/index.sqlite)");

  IndexOptions index_options;
  bool json = false;
  std::size_t limit = 20;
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
    app.add_option("--max-file-size", index_options.max_file_size,
                   "Read files up to this size, in bytes or with K, M or G (default: 64M); larger ones are too large")
        ->transform(CLI::AsSizeValue(false));
    app.add_option("PATH", index_options.roots, "Folders (or files) to index")->required();
  } else if (name == "search") {
    app.description("Finds songs by words of their title, author or lyrics.");
    app.add_flag("--json", json, "Print one JSON object per hit and line");
    app.add_option("--limit", limit, "Hits to print at most (default: 20)")->check(CLI::Range(1, 100000000));
    app.add_option("QUERY", words, "Words to find; quoted \"phrases\", author:, title:, OR, NOT and prefix* work")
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
    if (name == "search") return SearchCommand(database, words, json, limit);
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
