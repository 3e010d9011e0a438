// lyrscan: prints the title, author, language and lyrics of MIDI karaoke
// files, as text or as one JSON object per file.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/execm.h"
#include "cli/html_output.h"
#include "cli/index/commands.h"
#include "cli/output.h"
#include "cli/song_file.h"
#include "cli/terminal_text.h"
#include "parser/kar_parser.h"
#include "text/codepage.h"

namespace {

using lyrscan::KarInfo;
using lyrscan::cli::Output;
using lyrscan::cli::Song;

enum class OutputForm { kText, kJson, kHtml, kExecm };

struct Options {
  OutputForm form = OutputForm::kText;
  std::optional<unsigned> code_page;  // none: the plug-in's rule
  bool detect_code_page = false;      // --codepage auto
  std::vector<std::string> paths;
};

// The exit status when the command line ends the run (a usage error, --help,
// --version), or nothing when the songs are to be read.
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
  CLI::App app{"Prints the title, author, language and lyrics of MIDI karaoke files (.kar)."};
  app.set_version_flag("--version", "lyrscan 1.0.0.1");
  // The collection commands are dispatched before these options are read.
  app.footer(
      "A collection of songs, in an index of its own:\n"
      "  lyrscan index [--db FILE] PATH...       index or re-index the songs under PATH\n"
      "  lyrscan search [--db FILE] QUERY...     find songs by words of their lyrics, title or author\n"
      "  lyrscan songbook [--db FILE] [-o FILE]  write the song book page\n"
      "Each takes --help.");
  bool json = false;
  std::string code_page;
  bool html = false;
  bool execm = false;
  auto* json_flag = app.add_flag("--json", json, "Print one JSON object per file and line");
  auto* html_flag =
      app.add_flag("--html", html, "Print FILE as one HTML document, the form of Recoll's and Omega's filters")
          ->excludes(json_flag);
  auto* execm_flag = app.add_flag("--execm", execm, "Serve Recoll's persistent filter protocol on stdin and stdout")
                         ->excludes(json_flag)
                         ->excludes(html_flag);
  app.add_option("--codepage", code_page,
                 "Windows code page of the file's text, or auto to detect it "
                 "(default: 1251 for Russian songs, else 1252)")
      ->excludes(html_flag)  // the filter forms always detect the code page
      ->excludes(execm_flag)
      ->check([](const std::string& value) {
        if (value == "auto") return std::string{};
        try {
          return lyrscan::IsKnownCodePage(static_cast<unsigned>(std::stoul(value))) ? std::string{}
                                                                                    : "unknown code page " + value;
        } catch (const std::exception&) {
          return "not a code page number: " + value;
        }
      });
  app.add_option("FILE", options.paths, "Karaoke files to read");
  try {
    app.parse(argc, argv);
    if (execm && !options.paths.empty()) throw CLI::ValidationError("FILE", "--execm reads the names from stdin");
    if (!execm && options.paths.empty()) throw CLI::RequiredError("FILE");
    if (html && options.paths.size() != 1) throw CLI::ValidationError("FILE", "--html takes one FILE");
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error) == 0 ? 0 : 2;  // --help and --version end well
    std::cout.flush();
    if (status == 0 && (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout))) {
      lyrscan::cli::PrintError("cannot write output");
      return lyrscan::cli::kWriteFailedStatus;
    }
    return status;
  }
  if (json) options.form = OutputForm::kJson;
  if (html) options.form = OutputForm::kHtml;
  if (execm) options.form = OutputForm::kExecm;
  if (code_page == "auto") {
    options.detect_code_page = true;
  } else if (!code_page.empty()) {
    options.code_page = static_cast<unsigned>(std::stoul(code_page));
  }
  return std::nullopt;
}

unsigned CodePageFor(const Options& options, const Song& song) {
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
std::string NoMemoryRecord(const std::string& path, const Options& options) noexcept {
  if (options.form != OutputForm::kJson) return {};
  try {
    Song empty;
    empty.status = lyrscan::cli::SongStatus::kNoMemory;
    return JsonRecord(path, empty, CodePageFor(options, empty));
  } catch (const std::bad_alloc&) {
    return {};
  }
}

// Reads each file and writes its record as soon as it is made.
int PrintSongs(const Options& options, Output& out) {
  int status = 0;
  bool first_text = true;
  for (const std::string& path : options.paths) {
    std::string record;
    const char* problem = nullptr;
    try {
      const Song song = lyrscan::cli::ReadSong(path);
      problem = lyrscan::cli::Problem(song);
      if (options.form == OutputForm::kJson) {
        record = JsonRecord(path, song, CodePageFor(options, song));
      } else if (song.info.IsKaraoke) {
        record = TextRecord(path, song, CodePageFor(options, song), first_text);
        first_text = false;
      }
    } catch (const std::bad_alloc&) {
      problem = "Not enough memory";
      record = NoMemoryRecord(path, options);
    }
    if (problem != nullptr) {
      lyrscan::cli::PrintError(lyrscan::cli::EscapeControls(path) + ": " + problem);
      status = 1;
    }
    if (!out.Write(record) || !out.Flush()) break;
  }
  return out.Finish(status);
}

}  // namespace

int main(int argc, char** argv) {
  lyrscan::cli::ReserveStandardDescriptors();
  if (argc > 1 && lyrscan::index::IsCollectionCommand(argv[1])) {
    return lyrscan::index::RunCollectionCommand(argc - 1, argv + 1);
  }
  Output& out = lyrscan::cli::StandardOutput();
  Options options;
  if (const std::optional<int> status = ParseOptions(argc, argv, options)) return *status;
  if (options.form == OutputForm::kHtml) return lyrscan::cli::PrintSongHtml(options.paths.front(), out);
  if (options.form == OutputForm::kExecm) {
    std::ios::sync_with_stdio(false);  // requests are read through a buffer
    return lyrscan::cli::ServeExecm(std::cin, out);
  }
  return PrintSongs(options, out);
}
