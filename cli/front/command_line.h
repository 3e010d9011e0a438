// The command line of every lyrscan command from one set of definitions:
// parsing (over CLI11), the help, usage errors, strict numbers and the shell
// completions all read the same tables, so none of them drifts from the rest.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lyrscan::cli {

// The exit statuses every command shares.
constexpr int kSucceeded = 0;
constexpr int kFailed = 1;
constexpr int kUsageError = 2;

// What a value names, for the help's word and the shells' completion.
enum class ValueKind { kNone, kFile, kFolder, kWord, kNumber, kChoice };

struct OptionDefinition {
  std::string_view names;  // "--db" or "-o,--output"
  std::string_view value;  // the help's word for the value ("FILE", "N"); empty for a flag
  std::string_view help;
  ValueKind kind = ValueKind::kNone;
  std::vector<std::string_view> choices = {};  // kChoice: every value taken; others: values offered
};

struct ArgumentDefinition {
  std::string_view name;  // "FILE", "FOLDER", "QUERY"
  std::string_view help;
  ValueKind kind = ValueKind::kWord;
  bool required = true;  // at least one
};

struct CommandDefinition {
  std::string_view name;  // empty: the plain command
  std::string_view summary;
  std::vector<std::string_view> usage;    // after "lyrscan" (and the name)
  std::vector<OptionDefinition> options;  // --help and --version come with every command
  std::optional<ArgumentDefinition> argument;
  std::vector<std::string_view> exit_statuses;  // "0  ..." lines
  std::vector<std::string_view> environment;    // "NAME  ..." lines
  std::vector<std::string_view> examples;
};

// A usage error: one line, told with the command's name and exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a command line said, by the options' long names ("--db") and the
// argument's name.
class ParsedLine {
 public:
  bool Flag(std::string_view long_name) const;
  std::optional<std::string> Value(std::string_view long_name) const;
  const std::vector<std::string>& Arguments() const { return arguments_; }

  bool help = false;
  bool version = false;

 private:
  friend ParsedLine Parse(const CommandDefinition& definition, const std::vector<std::string>& words);
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
  std::vector<std::string> arguments_;
};

// Parses the words after the command's name. Throws UsageError. A required
// argument is checked only when neither --help nor --version was asked for.
ParsedLine Parse(const CommandDefinition& definition, const std::vector<std::string>& words);

// A whole decimal number in [least, most]; anything else ("0x10", "1252.5",
// "1252 ", "+5", a number past the range) is a UsageError naming `what`.
std::uint64_t StrictNumber(std::string_view text, std::uint64_t least, std::uint64_t most, std::string_view what);

// A size in bytes: a whole decimal number, bare or with K, M or G (KiB,
// MiB, GiB), in [least, most]; anything else is a UsageError naming `what`.
std::uint64_t StrictSize(std::string_view text, std::uint64_t least, std::uint64_t most, std::string_view what);

// The help of one command, or of the whole program with every command's
// summary when `commands` holds more than the plain command.
std::string HelpText(const CommandDefinition& definition, const std::vector<CommandDefinition>& commands);

// Completion scripts for "bash", "zsh" and "fish"; throws UsageError for
// another shell.
std::string CompletionScript(std::string_view shell, const std::vector<CommandDefinition>& commands);

// The long name of an option ("--output" of "-o,--output").
std::string_view LongName(std::string_view names);

}  // namespace lyrscan::cli
