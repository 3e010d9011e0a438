// lyrscan: prints the title, author, language and lyrics of MIDI karaoke
// files, as text or as one JSON object per file.
#include <CLI/CLI.hpp>

#include <cstdint>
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
#include "cli/records.h"
#include "lyrscan_version.h"
#include "parser/file_bytes.h"
#include "text/codepage.h"

namespace {

using lyrscan::CodePageChoice;
using lyrscan::cli::Output;

enum class OutputForm { kText, kJson, kHtml, kExecm };

struct Options {
  OutputForm form = OutputForm::kText;
  CodePageChoice code_page;  // by language unless --codepage says
  bool as_plugin = false;
  std::uint64_t max_file_size = lyrscan::kDefaultMaxFileSize;
  std::vector<std::string> paths;
};

// The exit status when the command line ends the run (a usage error, --help,
// --version), or nothing when the songs are to be read.
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
  CLI::App app{"Prints the title, author, language and lyrics of MIDI karaoke files (.kar)."};
  app.set_version_flag("--version", "lyrscan " LYRSCAN_VERSION_TEXT);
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
  app.add_flag("--as-plugin", options.as_plugin,
               "Print what lyrscan.dll reads: the karaoke tags' raw fields and the text events' lyrics")
      ->excludes(html_flag)
      ->excludes(execm_flag);
  app.add_option("--max-file-size", options.max_file_size,
                 "Read files up to this size, in bytes or with K, M or G (default: 64M); larger ones are too large")
      ->transform(CLI::AsSizeValue(false))
      ->excludes(html_flag)
      ->excludes(execm_flag);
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
    options.code_page.rule = CodePageChoice::Rule::kDetect;
  } else if (!code_page.empty()) {
    options.code_page = {CodePageChoice::Rule::kFixed, static_cast<unsigned>(std::stoul(code_page))};
  }
  return std::nullopt;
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
  lyrscan::cli::RecordOptions records;
  records.form = options.form == OutputForm::kJson ? lyrscan::cli::RecordForm::kJson : lyrscan::cli::RecordForm::kText;
  records.code_page = options.code_page;
  records.as_plugin = options.as_plugin;
  records.max_file_size = options.max_file_size;
  return lyrscan::cli::PrintSongs(options.paths, records, out);
}
