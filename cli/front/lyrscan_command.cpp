/*
 * Turns the program's words into one action and one exit status. A single table of command
 * definitions drives everything: RunLyrscan picks a definition by the first word, has the rest
 * parsed against it, then answers help or version or hands the parsed line to the plain command or
 * a named one. Those two check the rules that span several options, fill an options struct and
 * call the code that does the work. Each of them reports a wrong line by throwing UsageError,
 * which RunLyrscan alone catches and turns into one message and status 2. The plain command has to
 * stay first in the table, since its place is how it is found.
 */
#include "cli/front/lyrscan_command.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "cli/execm.h"
#include "cli/html_output.h"
#include "cli/index/commands.h"
#include "cli/output.h"
#include "cli/records.h"
#include "cli/terminal_text.h"
#include "text/codepage.h"

namespace lyrscan::cli {

namespace {

// Offered for completion, not enforced: --codepage is a kWord, so a number outside this list still
// reaches RunPlain, where IsKnownCodePage decides. A namespace-scope vector like this is filled
// during static initialization, so the command table, which copies it, must first be asked for
// after that, as RunLyrscan does.
const std::vector<std::string_view> kCodePages = {"auto", "1250", "1251", "1252", "1253",  "1254",  "1255",
                                                  "1256", "1257", "1258", "874",  "932",   "936",   "949",
                                                  "950",  "437",  "850",  "866",  "20866", "28591", "65001"};

// Shared by the plain command and index. The default named here is only text: the value used is
// the initial one of RecordOptions or IndexOptions, so a change there needs a change here.
const OptionDefinition kMaxFileSize{
    "--max-file-size", "SIZE",
    "Read files up to SIZE bytes, or with K, M or G (default: 64M); larger ones are too "
    "large, never read",
    ValueKind::kNumber};

// Shared by index, search and songbook. When the option is absent they receive an empty optional,
// not a path worked out here.
const OptionDefinition kDatabase{"--db", "FILE",
                                 "The index file (default: $XDG_DATA_HOME/lyrscan/index.sqlite, or "
                                 "~/.local/share/lyrscan/index.sqlite)",
                                 ValueKind::kFile};

// Builds the table in the order the help receives it. The views in it point at string literals, so
// definitions can be copied freely; text built at run time would leave them dangling. A new
// command also needs its own branch in RunCommand, where an unmatched name ends up as help, and a
// place in the handwritten lists of commands in help's argument and its error.
std::vector<CommandDefinition> MakeCommands() {
  std::vector<CommandDefinition> commands;
  // Must be the first entry: RunLyrscan falls back to front(), and a bare "lyrscan help" prints
  // it. FILE is optional for the parser because --execm and --completions work without one;
  // RunPlain asks for it in the other cases.
  commands.push_back(CommandDefinition{
      "",
      "Prints the title, author, language and lyrics of MIDI karaoke files (.kar, .mid, .midi), as text or as "
      "one JSON object per file, and serves Recoll and Omega as their filter for songs.",
      {"[OPTIONS] FILE...", "--html FILE", "--execm", "COMMAND [OPTIONS] [ARGUMENTS]"},
      {
          {"--json", "", "Print one JSON object per file and line"},
          {"--json-keys",
           "KEYS",
           "The JSON keys: shared (path, title, is_karaoke..., as every command has them; the default) or legacy "
           "(the first form's file, Title, IsKaraoke...); implies --json",
           ValueKind::kChoice,
           {"shared", "legacy"}},
          {"--codepage", "CODEPAGE",
           "The Windows code page of the songs' text (1250, 1251, 932, 65001...), or auto to find each song's "
           "(default: 1251 for songs tagged Russian, else 1252)",
           ValueKind::kWord, kCodePages},
          {"--html", "", "Print FILE as one HTML document, the form Recoll's and Omega's filters read"},
          {"--execm", "", "Serve Recoll's persistent filter protocol on stdin and stdout"},
          {"--as-plugin", "", "Print what lyrscan.dll reads: the karaoke tags' raw fields and the text events' lyrics"},
          kMaxFileSize,
          {"--completions",
           "SHELL",
           "Print the completion script for bash, zsh or fish and exit",
           ValueKind::kChoice,
           {"bash", "zsh", "fish"}},
      },
      ArgumentDefinition{"FILE", "Karaoke files to read", ValueKind::kFile, false},  // none for --execm
      {"0  every file gave lyrics", "1  a file had no lyrics or could not be read", "2  a usage error",
       "3  the output could not be written (a full disk, a closed stdout)"},
      {"XDG_DATA_HOME  the folder of the index (default: ~/.local/share)",
       "NO_COLOR  when set and not empty, search shows no bold", "TERM  dumb: search shows no bold"},
      {"lyrscan song.kar", "lyrscan --json --codepage auto ~/Karaoke/*.kar", "lyrscan index ~/Karaoke",
       "lyrscan search 'wonder what you are'"},
  });
  // FOLDER may be missing: the empty list is passed on as the roots, which stands for the folders
  // the index already holds.
  commands.push_back(CommandDefinition{
      "index",
      "Brings the index up to date with the songs under the folders. It adds the karaoke files (.kar, .mid, "
      ".midi), reading only new and changed ones, and drops those gone; with no FOLDER, it reads again the "
      "folders the index holds.",
      {"[OPTIONS] [FOLDER...]"},
      {
          kDatabase,
          {"--batch", "N", "Files per transaction (default: 500)", ValueKind::kNumber},
          {"--threads", "N", "Parsing threads (default: one per core)", ValueKind::kNumber},
          {"--verbose", "", "Name each file that cannot be read and each batch committed"},
          kMaxFileSize,
      },
      ArgumentDefinition{"FOLDER", "Folders (or files) to index", ValueKind::kFolder, false},
      {"0  the index holds every folder's songs", "1  a folder could not be read, or the index not written",
       "2  a usage error", "3  the output could not be written"},
      {"XDG_DATA_HOME  the folder of the index (default: ~/.local/share)"},
      {"lyrscan index ~/Karaoke /media/usb/songs", "lyrscan index"},
  });
  // QUERY keeps the default required = true, so the parser itself refuses a search without words,
  // and RunCommand needs no check of its own.
  commands.push_back(CommandDefinition{
      "search",
      "Finds songs by words of their title, author or lyrics, such as a line remembered: the songs holding all the "
      "words come first, then those holding most, closest together in a line; other forms of a word and typing "
      "mistakes count too. language:CODE narrows like --language. Quoted \"phrases\", title:, author:, lyrics:, "
      "NEAR() and prefix* are query syntax, and with --syntax also AND, OR and NOT; case and accents do not matter.",
      {"[OPTIONS] QUERY..."},
      {
          kDatabase,
          {"--json", "", "Print one JSON object per song found and line"},
          {"--limit", "N", "Songs to print at most (default: 20)", ValueKind::kNumber},
          {"--color",
           "WHEN",
           "Show the words found in bold: auto (on a terminal), always or never (default: auto)",
           ValueKind::kChoice,
           {"auto", "always", "never"}},
          {"--language", "CODE", "Only songs in this language: en, ru, ENG, German... (tagged, or told by the words)"},
          {"--author", "WORDS", "Only songs whose author holds these words"},
          {"--range", "LOW-HIGH", "Only songs whose melody's common range lies within these notes, such as A2-E4"},
          {"--words", "", "Take the query as plain words, however it is written"},
          {"--syntax", "", "Take the query as query syntax, AND, OR and NOT included; a malformed one is an error"},
      },
      ArgumentDefinition{"QUERY", "Words to find", ValueKind::kWord},
      {"0  a song was found", "1  nothing was found, or there is no index", "2  a usage error or a malformed query",
       "3  the output could not be written"},
      {"XDG_DATA_HOME  the folder of the index (default: ~/.local/share)",
       "NO_COLOR  when set and not empty, --color=auto shows no bold", "TERM  dumb: --color=auto shows no bold"},
      {"lyrscan search chorus words", "lyrscan search --json --limit 5 'author:beatles \"let it\"'"},
  });
  // With no argument definition the command has no place for plain words. The output option is
  // looked up by its long name, "--output", even when typed as -o.
  commands.push_back(CommandDefinition{
      "songbook",
      "Writes the song book page. One HTML page of every karaoke song in the index, by author, then title, with "
      "a search box; it works offline.",
      {"[OPTIONS]"},
      {kDatabase, {"-o,--output", "FILE", "The page's file (default: standard output)", ValueKind::kFile}},
      std::nullopt,
      {"0  the page was written", "1  the index could not be read", "2  a usage error",
       "3  the output could not be written"},
      {"XDG_DATA_HOME  the folder of the index (default: ~/.local/share)"},
      {"lyrscan songbook -o songbook.html"},
  });
  commands.push_back(CommandDefinition{
      "help",
      "Prints the help of lyrscan, or of one COMMAND.",
      {"[COMMAND]"},
      {},
      ArgumentDefinition{"COMMAND", "index, search, songbook or help", ValueKind::kWord, false},
      {"0  the help was printed", "2  no such command", "3  the output could not be written"},
      {},
      {"lyrscan help search"},
  });
  return commands;
}

// Finds a named command by exact, case-sensitive match, or gives null. The pointer stays good for
// the rest of the run, because it points into the static table and that table is const.
const CommandDefinition* FindCommand(std::string_view name) {
  for (const CommandDefinition& definition : LyrscanCommands()) {
    // The plain command's empty name is skipped so that an empty first word does not match it.
    // Otherwise RunLyrscan would take "" for a command name and drop it from the words instead of
    // leaving it as an argument.
    if (!definition.name.empty() && definition.name == name) return &definition;
  }
  return nullptr;
}

// Help, version and completion scripts: text on stdout, checked like every
// other output.
int PrintText(const std::string& text) {
  Output& out = StandardOutput();
  out.Write(text);
  // The exit status is what Finish gives, not a fixed success, so a failed write can still show in
  // it.
  return out.Finish(kSucceeded);
}

// LYRSCAN_VERSION has to be a string literal macro set by the build, as it is joined to its
// neighbours at compile time.
std::string Version() { return "lyrscan " LYRSCAN_VERSION "\n"; }

// --color: auto colours only a terminal, and only when neither NO_COLOR
// (set and not empty) nor TERM=dumb asks for none.
bool UseColor(const std::optional<std::string>& when) {
  // An explicit always or never wins over the terminal and the environment. An absent option
  // equals neither word, so it takes the same path as auto.
  if (when == "always") return true;
  if (when == "never") return false;
  if (isatty(STDOUT_FILENO) != 1) return false;
  if (const char* no_color = std::getenv("NO_COLOR"); no_color != nullptr && no_color[0] != '\0') return false;
  const char* term = std::getenv("TERM");
  // An unset TERM does not rule out bold. The null test has to come first, since a string_view
  // cannot be made from a null pointer.
  return term == nullptr || std::string_view(term) != "dumb";
}

// Reads a numeric option, or gives `otherwise` when it is absent. The fallback is not held to the
// range: --threads passes 0 with a least of 1, so 0 can only mean "not given". As `most` is a
// size_t, the 64-bit result fits the return type.
std::size_t Number(const ParsedLine& line, std::string_view option, std::size_t least, std::size_t most,
                   std::size_t otherwise) {
  const std::optional<std::string> value = line.Value(option);
  return value ? StrictNumber(*value, least, most, option) : otherwise;
}

std::uint64_t MaxFileSize(const ParsedLine& line, std::uint64_t otherwise) {
  const std::optional<std::string> value = line.Value("--max-file-size");
  // The ceiling is 2^40 bytes, so 1024G is taken and 1025G refused, as is 0. The shift is done on
  // a 64-bit value because a plain int is too narrow for it.
  return value ? StrictSize(*value, 1, std::uint64_t{1} << 40, "--max-file-size") : otherwise;
}

// Checks run from the most special mode to the most common: completions, then clashes with the two
// filter modes, then --execm, --html and at last the printing of songs. Each step relies on the
// earlier ones having returned or thrown.
int RunPlain(const ParsedLine& line) {
  // Answered before any other check, so the other options and files on the line have no effect.
  if (const std::optional<std::string> shell = line.Value("--completions")) {
    return PrintText(CompletionScript(*shell, LyrscanCommands()));
  }
  // --json-keys turns JSON on by itself, so it also clashes with the filter modes; the message
  // then names --json.
  const bool json = line.Flag("--json") || line.Flag("--json-keys");
  const bool html = line.Flag("--html");
  const bool execm = line.Flag("--execm");
  const std::optional<std::string> code_page = line.Value("--codepage");
  const std::vector<std::string>& paths = line.Arguments();
  // Holds the filter mode's name for the messages, or null for ordinary printing. With both given,
  // --html is named first: "--html excludes --execm".
  const char* const filter = html ? "--html" : execm ? "--execm" : nullptr;
  if (filter != nullptr && (json || (html && execm))) {
    throw UsageError(std::string(filter) + " excludes " + (json ? "--json" : "--execm"));
  }
  // --max-file-size takes a value, but here only its presence matters, so its number is not
  // checked before the clash is told.
  for (const char* const option : {"--as-plugin", "--max-file-size"}) {
    if (filter != nullptr && line.Flag(option)) throw UsageError(std::string(filter) + " excludes " + option);
  }
  if (filter != nullptr && code_page) {
    throw UsageError(std::string(filter) + " excludes --codepage: it finds each song's code page itself");
  }
  if (execm) {
    if (!paths.empty()) throw UsageError("--execm reads the names from stdin; drop FILE");
    // Has to come before the first input or output on the standard streams, and nothing on this
    // path has read std::cin yet. Afterwards C stdio must not read stdin as well, since the two
    // would buffer separately.
    std::ios::sync_with_stdio(false);  // requests are read through a buffer
    return ServeExecm(std::cin, StandardOutput());
  }
  if (paths.empty()) throw UsageError("FILE is required");
  if (html) {
    if (paths.size() != 1) throw UsageError("--html takes one FILE");
    return PrintSongHtml(paths.front(), StandardOutput());
  }
  RecordOptions records;
  records.form = json ? RecordForm::kJson : RecordForm::kText;
  records.as_plugin = line.Flag("--as-plugin");
  // An absent option and "shared" both end as kShared.
  records.json_keys = line.Value("--json-keys") == "legacy" ? JsonKeys::kLegacy : JsonKeys::kShared;
  records.max_file_size = MaxFileSize(line, records.max_file_size);
  // Three cases: "auto" is tested first because StrictNumber would refuse it as a number; a number
  // fixes the code page for every file; without the option, the rule RecordOptions starts with
  // stays.
  if (code_page == "auto") {
    records.code_page.rule = CodePageChoice::Rule::kDetect;
  } else if (code_page) {
    // The range makes the cast lossless: 70000 is refused here, while a number within it still has
    // to be a known code page.
    const auto number = static_cast<unsigned>(StrictNumber(*code_page, 1, 65535, "--codepage"));
    if (!IsKnownCodePage(number)) throw UsageError("--codepage " + *code_page + ": not a code page lyrscan reads");
    records.code_page = {CodePageChoice::Rule::kFixed, number};
  }
  return PrintSongs(paths, records, StandardOutput());
}

// Runs the command whose name matches; whatever is left after index, search and songbook is
// treated as help.
int RunCommand(const CommandDefinition& definition, const ParsedLine& line) {
  // help defines no --db, so it is not asked for one.
  const std::optional<std::string> database = definition.name == "help" ? std::nullopt : line.Value("--db");
  if (definition.name == "index") {
    index::IndexOptions options;
    options.batch = Number(line, "--batch", 1, 1000000, options.batch);
    // 0 stands for "not given", which the help describes as one thread per core. A typed 0 is a
    // usage error.
    options.threads = static_cast<unsigned>(Number(line, "--threads", 1, 1024, 0));
    options.verbose = line.Flag("--verbose");
    options.max_file_size = MaxFileSize(line, options.max_file_size);
    options.roots = line.Arguments();
    return index::IndexCommand(database, options);
  }
  if (definition.name == "search") {
    std::string query;
    // Joins the words with single spaces, so search "let it" be gives the query: let it be. The
    // shell has already removed its quotes; a phrase needs quotes that survive it, as in
    // 'author:beatles "let it"'.
    for (const std::string& word : line.Arguments()) query += (query.empty() ? "" : " ") + word;
    index::SearchOptions options;
    options.limit = Number(line, "--limit", 1, 100000000, 20);
    // An absent option and an empty value look the same to the search for language and author,
    // while --range keeps the difference.
    options.language = line.Value("--language").value_or("");
    options.author = line.Value("--author").value_or("");
    options.range = line.Value("--range");
    // Parsed here only to refuse a bad range as a usage error before the search starts; the
    // options keep the text as typed.
    if (options.range && !index::ParseRange(*options.range)) {
      throw UsageError("--range " + *options.range + ": give the lowest and the highest note, such as A2-E4");
    }
    // Without this check the choice below would quietly prefer --words.
    if (line.Flag("--words") && line.Flag("--syntax")) throw UsageError("--words excludes --syntax");
    options.mode = line.Flag("--words")    ? index::QueryMode::kWords
                   : line.Flag("--syntax") ? index::QueryMode::kSyntax
                                           : index::QueryMode::kAuto;
    return index::SearchCommand(database, query, options, line.Flag("--json"), UseColor(line.Value("--color")));
  }
  if (definition.name == "songbook") return index::SongbookCommand(database, line.Value("--output"));
  // help [COMMAND]
  if (line.Arguments().size() > 1) throw UsageError("help takes one COMMAND");
  // The plain command's definition together with the full table gives the help of the whole
  // program.
  if (line.Arguments().empty()) return PrintText(HelpText(LyrscanCommands().front(), LyrscanCommands()));
  const CommandDefinition* topic = FindCommand(line.Arguments().front());
  if (topic == nullptr)
    throw UsageError("no command " + line.Arguments().front() +
                     "; the commands: index, "
                     "search, songbook, help");
  return PrintText(HelpText(*topic, LyrscanCommands()));
}

}  // namespace

// The table is built on the first call and shared from then on, so references and pointers into it
// stay valid while the program runs.
const std::vector<CommandDefinition>& LyrscanCommands() {
  static const std::vector<CommandDefinition> commands = MakeCommands();
  return commands;
}

int RunLyrscan(int argc, char** argv) {
  ReserveStandardDescriptors();
  std::vector<std::string> words(argv + 1, argv + argc);
  // Declared outside the try block because the handler needs it to name the command.
  const CommandDefinition* definition = &LyrscanCommands().front();
  if (!words.empty()) {
    // Only the first word can name a command: "lyrscan --json search" takes search as a FILE. A
    // karaoke file called index must be given as ./index. The name is erased so that the parser
    // does not count it as an argument.
    if (const CommandDefinition* named = FindCommand(words.front())) {
      definition = named;
      words.erase(words.begin());
    }
  }
  try {
    const ParsedLine line = Parse(*definition, words);
    // Help comes before version when both are asked for, and both come before any work. The parser
    // does not insist on a required argument then, so the line may be incomplete here.
    if (line.help) return PrintText(HelpText(*definition, LyrscanCommands()));
    if (line.version) return PrintText(Version());
    if (definition->name.empty()) return RunPlain(line);
    return RunCommand(*definition, line);
  } catch (const UsageError& error) {
    // One line: what is wrong, and where the help is.
    const std::string command = definition->name.empty() ? "" : std::string(definition->name) + ": ";
    const std::string help =
        definition->name.empty() ? "lyrscan --help" : "lyrscan help " + std::string(definition->name);
    // The message can quote the user's own words, so control characters in it are escaped before
    // printing. "lyrscan help a b" gives: help: help takes one COMMAND (see lyrscan help help).
    PrintError(EscapeControls(command + error.what()) + " (see " + help + ")");
    return kUsageError;
  }
}

}  // namespace lyrscan::cli
