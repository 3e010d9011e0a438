#include "cli/index/commands.h"

#include <unistd.h>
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
  return kFailed;
}

int Index(const std::optional<std::string>& database, IndexOptions options) {
  options.database = DatabaseOption(database);
  options.database_named = database.has_value();
  options.progress = isatty(STDERR_FILENO) == 1;
  const IndexSummary summary = RunIndex(options, Complain);
  cli::Output& out = cli::StandardOutput();
  out.Write(FormatSummary(summary) + "\n");
  return out.Finish(summary.folders_unread ? kFailed : 0);
}

int SearchSongs(const std::optional<std::string>& database, const std::string& typed, std::size_t limit, bool json,
                bool bold) {
  const fs::path path = DatabaseOption(database);
  const Connection connection = OpenForReading(path);
  std::vector<Hit> hits;
  try {
    hits = Search(connection.get(), typed, limit);
  } catch (const QueryError& error) {
    Complain("cannot search for " + typed + ": " + error.what());
    return kMalformedQuery;
  } catch (const DatabaseError& error) {
    ThrowFailure(path, "cannot search the index", error);
  }
  const bool terminal = isatty(STDOUT_FILENO) == 1;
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
  // The page lists every song: a damaged part anywhere would leave it short.
  CheckWhole(connection.get(), path);
  std::vector<SongbookEntry> entries;
  try {
    entries = SongbookEntries(connection.get());
  } catch (const DatabaseError& error) {
    ThrowFailure(path, "cannot read the index", error);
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

int IndexCommand(const std::optional<std::string>& database, IndexOptions options) {
  return Guarded([&] { return Index(database, std::move(options)); });
}

int SearchCommand(const std::optional<std::string>& database, const std::string& query, std::size_t limit, bool json,
                  bool color) {
  return Guarded([&] { return SearchSongs(database, query, limit, json, color); });
}

int SongbookCommand(const std::optional<std::string>& database, const std::optional<std::string>& output) {
  return Guarded([&] { return Songbook(database, output); });
}

}  // namespace lyrscan::index
