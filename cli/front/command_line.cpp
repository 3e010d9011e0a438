/*
 * Turns one table of command definitions into everything the command line needs: the parser, the
 * help pages and the completion scripts for three shells. Parse hands the options to CLI11,
 * rewords its errors as UsageError and files the values under each option's long name, where Flag
 * and Value look them up. HelpText and CompletionScript read the same definitions, so a new option
 * shows up in all of them. The definition with an empty name stands for the program run without a
 * command; the bash and zsh scripts fall back on the function made from it, so the table has to
 * contain one.
 */
#include "cli/front/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstring>

namespace lyrscan::cli {

namespace {

constexpr std::size_t kHelpWidth = 80;
// Column where help texts start, counted from 0, and the indent of their continuation lines.
constexpr std::size_t kLeftColumn = 22;

std::string Join(const std::vector<std::string_view>& words, std::string_view between) {
  std::string joined;
  for (const std::string_view word : words) {
    if (!joined.empty()) joined += between;
    joined += word;
  }
  return joined;
}

// Splits "-o,--output" into "-o" and "--output". The pieces are views into the caller's text and
// must not outlive it; an empty text gives an empty list.
std::vector<std::string_view> Names(std::string_view names) {
  std::vector<std::string_view> split;
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    split.push_back(names.substr(0, comma));
    names = comma == std::string_view::npos ? std::string_view{} : names.substr(comma + 1);
  }
  return split;
}

std::string CommandWords(const CommandDefinition& definition) {
  return definition.name.empty() ? std::string("lyrscan") : "lyrscan " + std::string(definition.name);
}

// "--db FILE" or "-o, --output FILE".
std::string OptionLabel(const OptionDefinition& option) {
  std::string label = Join(Names(option.names), ", ");
  if (!option.value.empty()) label += " " + std::string(option.value);
  return label;
}

// Fills text into lines of the help's width, each after `indent` blanks.
void Wrap(std::string& out, std::string_view text, std::size_t indent, std::size_t column) {
  // The caller may already have written part of the line, so counting starts at column, not at
  // indent. At 75, a word of four letters still fits (75 + 1 + 4 = 80), while one of five moves to
  // the next line.
  std::size_t at = column;
  bool line_started = false;
  while (!text.empty()) {
    const std::size_t blank = text.find(' ');
    const std::string_view word = text.substr(0, blank);
    text = blank == std::string_view::npos ? std::string_view{} : text.substr(blank + 1);
    // The first word is written without this test, so a word wider than the line is put out whole
    // instead of being split or retried.
    if (line_started && at + 1 + word.size() > kHelpWidth) {
      out += "\n" + std::string(indent, ' ');
      at = indent;
    } else if (line_started) {
      out += ' ';
      ++at;
    }
    out += word;
    at += word.size();
    line_started = true;
  }
  out += '\n';
}

void Row(std::string& out, const std::string& left, std::string_view help) {
  out += "  " + left;
  std::size_t at = 2 + left.size();
  // At least two blanks must separate the columns. A left part of 18 characters ends at 20 and
  // just fits; one of 19 gets a line of its own, and the text starts on the next line.
  if (at + 2 > kLeftColumn) {
    out += "\n" + std::string(kLeftColumn, ' ');
  } else {
    out += std::string(kLeftColumn - at, ' ');
  }
  Wrap(out, help, kLeftColumn, kLeftColumn);
}

// A section without lines leaves no heading behind, so callers can pass an empty list.
void Section(std::string& out, std::string_view title, const std::vector<std::string_view>& lines) {
  if (lines.empty()) return;
  out += "\n" + std::string(title) + ":\n";
  for (const std::string_view line : lines) {
    // "WORD  text": the word in the left column, the text wrapped beside it.
    const std::size_t gap = line.find("  ");
    if (gap == std::string_view::npos) {
      out += "  " + std::string(line) + "\n";
    } else {
      // The word ends at the first pair of blanks, and text has to follow them: find_first_not_of
      // would otherwise give npos, for which substr throws.
      Row(out, std::string(line.substr(0, gap)), line.substr(line.find_first_not_of(' ', gap)));
    }
  }
}

const OptionDefinition kHelpOption{"-h,--help", "", "Print this help and exit"};
const OptionDefinition kVersionOption{"--version", "", "Print the version and exit"};

// Parser, help and completions all take their options from here, which is why help and version
// work for each command without being in its definition. They come last, so they also close the
// option list in the help.
std::vector<OptionDefinition> EveryOption(const CommandDefinition& definition) {
  std::vector<OptionDefinition> options = definition.options;
  options.push_back(kHelpOption);
  options.push_back(kVersionOption);
  return options;
}

// ---- completions -----------------------------------------------------------

std::string ShellQuoted(std::string_view text) {
  // Nothing is special to a POSIX shell inside single quotes except the quote itself, so that one
  // closes the string, adds an escaped quote and opens it again: don't becomes 'don'\''t'.
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The first sentence, without its full stop: a command's line in the
// program's help, a completion's description.
std::string Brief(std::string_view help) {
  // A help text without ". " is taken whole, since substr accepts npos as a length; its closing
  // full stop then goes in the next step.
  std::string_view sentence = help.substr(0, help.find(". "));
  if (sentence.ends_with('.')) sentence.remove_suffix(1);
  return std::string(sentence);
}

// Shorter still, for a completion's description: no parenthesis, nothing
// after a colon.
std::string Short(std::string_view help) {
  std::string brief = Brief(help);
  // The earlier of the two marks wins. A missing mark is npos, the largest value, so min ignores
  // it, and with neither present the sentence stays as it is.
  return brief.substr(0, std::min(brief.find(" ("), brief.find(": ")));
}

// ZshAction spells out the same endings in its own glob, so a change here needs one there too.
const char* const kSongPattern = "kar|mid|midi";  // _filedir adds the upper case

std::string BashValues(const OptionDefinition& option, std::string_view indent) {
  const std::string pad(indent);
  switch (option.kind) {
    case ValueKind::kFile: return pad + "_filedir\n";
    case ValueKind::kFolder: return pad + "_filedir -d\n";
    case ValueKind::kChoice:
    case ValueKind::kWord:
    case ValueKind::kNumber:
      // Without choices the word list is empty and nothing is suggested, which leaves a free word
      // or number to the user.
      return pad + "COMPREPLY=($(compgen -W " + ShellQuoted(Join(option.choices, " ")) + " -- \"$cur\"))\n";
    case ValueKind::kNone: break;
  }
  // A case branch for an option still needs a command in it, and ":" does nothing.
  return pad + ":\n";
}

// The generated function decides in a fixed order: a value for the option just before the cursor,
// then option names if the word starts with a dash, then the command's argument. The early returns
// keep the later steps from overwriting COMPREPLY.
std::string BashFunction(const CommandDefinition& definition, const std::vector<CommandDefinition>& commands) {
  std::string name = definition.name.empty() ? "plain" : std::string(definition.name);
  std::string script = "_lyrscan_" + name + "() {\n  case \"$prev\" in\n";
  std::vector<std::string_view> words;
  for (const OptionDefinition& option : EveryOption(definition)) {
    // These views are joined after the loop, when the vector from EveryOption is gone, so names
    // has to refer to text that outlives that vector.
    for (const std::string_view option_name : Names(option.names)) words.push_back(option_name);
    // An option without a value gets no branch, because the word after it is completed as if the
    // option were not there.
    if (option.value.empty()) continue;
    script += "    " + Join(Names(option.names), "|") + ")\n" + BashValues(option, "      ") + "      return ;;\n";
  }
  script += "  esac\n  if [[ $cur == -* ]]; then\n    COMPREPLY=($(compgen -W " + ShellQuoted(Join(words, " ")) +
            " -- \"$cur\"))\n    return\n  fi\n";
  if (definition.argument) {
    switch (definition.argument->kind) {
      case ValueKind::kFile: script += "  _filedir '" + std::string(kSongPattern) + "'\n"; break;
      case ValueKind::kFolder: script += "  _filedir -d\n"; break;
      default: {
        // The topics of help are the other command names, which come from the table and not from
        // the definition's own choices.
        if (definition.name == "help") {
          std::vector<std::string_view> names;
          for (const CommandDefinition& command : commands) {
            if (!command.name.empty() && command.name != "help") names.push_back(command.name);
          }
          script += "  COMPREPLY=($(compgen -W " + ShellQuoted(Join(names, " ")) + " -- \"$cur\"))\n";
        }
        break;
      }
    }
  }
  return script + "}\n\n";
}

// Writes one function per definition, then a dispatcher that picks among them. The names also form
// a case pattern, so at least one definition needs a name or the script would not parse.
std::string Bash(const std::vector<CommandDefinition>& commands) {
  std::string script =
      "# bash completion for lyrscan, made by lyrscan --completions bash\n"
      "# shellcheck shell=bash disable=SC2207\n\n";
  std::vector<std::string_view> names;
  for (const CommandDefinition& definition : commands) {
    script += BashFunction(definition, commands);
    if (!definition.name.empty()) names.push_back(definition.name);
  }
  // The -s makes _init_completion split "--option=value", so that prev holds the option and cur
  // the value, as the case branches expect. The loop then skips leading options and stops at the
  // first other word: a command name selects its function, anything else means plain. On the first
  // word both commands and song files are offered, since either may stand there.
  script +=
      "_lyrscan() {\n"
      "  local cur prev words cword split\n"
      "  _init_completion -s || return\n"
      "  local i command=plain\n"
      "  for ((i = 1; i < cword; i++)); do\n"
      "    case ${words[i]} in\n"
      "      " +
      Join(names, "|") +
      ") command=${words[i]}; break ;;\n"
      "      -*) ;;\n"
      "      *) break ;;\n"
      "    esac\n"
      "  done\n"
      "  if [[ $command == plain && $cword -eq 1 && $cur != -* ]]; then\n"
      "    COMPREPLY=($(compgen -W " +
      ShellQuoted(Join(names, " ")) +
      " -- \"$cur\"))\n"
      "    _filedir '" +
      kSongPattern +
      "'\n"
      "    return\n"
      "  fi\n"
      "  \"_lyrscan_$command\"\n"
      "}\n"
      "complete -F _lyrscan lyrscan\n";
  return script;
}

// zsh's _arguments option texts: brackets and colons in a description are taken
// as syntax, so they are left out.
std::string ZshText(std::string_view text) {
  // Square brackets are dropped, while a colon stays behind a backslash: "a: [b]" becomes "a\: b".
  std::string clean;
  for (const char c : text) {
    if (c == '[' || c == ']') continue;
    if (c == ':') clean += '\\';
    clean += c;
  }
  return clean;
}

// With songs set, files are limited to the song endings in either case; the (-.) qualifier admits
// regular files and links to them. Option values pass false, as they may name any file.
std::string ZshAction(ValueKind kind, const std::vector<std::string_view>& choices, bool songs) {
  switch (kind) {
    case ValueKind::kFile: return songs ? "_files -g \"*.(#i)(kar|mid|midi)(-.)\"" : "_files";
    case ValueKind::kFolder: return "_files -/";
    case ValueKind::kNone: return "";
    // A single blank tells _arguments that a value is expected but that there are no matches to
    // offer.
    default: return choices.empty() ? " " : "(" + Join(choices, " ") + ")";
  }
}

std::string ZshFunction(const CommandDefinition& definition, const std::vector<CommandDefinition>& commands) {
  std::string name = definition.name.empty() ? "plain" : std::string(definition.name);
  std::string script = "_lyrscan_" + name + "() {\n  _arguments -s -S";
  for (const OptionDefinition& option : EveryOption(definition)) {
    const std::vector<std::string_view> names = Names(option.names);
    // The list in parentheses names the spellings that exclude each other, so once -o is typed,
    // --output is no longer offered.
    const std::string exclusive = names.size() > 1 ? "(" + Join(names, " ") + ")" : "";
    for (const std::string_view option_name : names) {
      std::string word = exclusive + std::string(option_name);
      // The "=" lets zsh accept the value of a long option either in the same word or in the next
      // one.
      if (!option.value.empty() && option_name.starts_with("--")) word += "=";
      word += "[" + ZshText(Short(option.help)) + "]";
      if (!option.value.empty()) {
        word += ":" + std::string(option.value) + ":" + ZshAction(option.kind, option.choices, false);
      }
      script += " \\\n    " + ShellQuoted(word);
    }
  }
  if (definition.argument) {
    std::string action = ZshAction(definition.argument->kind, {}, true);
    // The definition's kind cannot express a list of commands, so the action chosen above is
    // replaced for help.
    if (definition.name == "help") {
      std::vector<std::string_view> names;
      for (const CommandDefinition& command : commands) {
        if (!command.name.empty() && command.name != "help") names.push_back(command.name);
      }
      action = "(" + Join(names, " ") + ")";
    }
    // The leading "*" applies the action to all remaining arguments, not just to the first.
    script += " \\\n    " + ShellQuoted("*:" + std::string(definition.argument->name) + ":" + action);
  }
  return script + "\n}\n\n";
}

std::string Zsh(const std::vector<CommandDefinition>& commands) {
  std::string script = "#compdef lyrscan\n# zsh completion for lyrscan, made by lyrscan --completions zsh\n\n";
  std::string names;
  std::string described;
  for (const CommandDefinition& definition : commands) {
    script += ZshFunction(definition, commands);
    // The unnamed definition has its function by now, but must stay out of the command pattern and
    // the menu.
    if (definition.name.empty()) continue;
    names += (names.empty() ? "" : "|") + std::string(definition.name);
    described += " " + ShellQuoted(std::string(definition.name) + ":" + ZshText(Short(definition.summary)));
  }
  // The dispatcher shifts the program name away and lowers CURRENT by one to match, so that
  // _arguments sees the command as the program and counts from there. An autoloaded file is itself
  // the body of the first call, hence the closing line that runs the function just defined.
  script +=
      "_lyrscan() {\n"
      "  case $words[2] in\n"
      "    " +
      names +
      ")\n"
      "      local command=$words[2]\n"
      "      shift words\n"
      "      (( CURRENT-- ))\n"
      "      \"_lyrscan_$command\" ;;\n"
      "    *)\n"
      "      if (( CURRENT == 2 )) && [[ $PREFIX != -* ]]; then\n"
      "        local -a commands=(" +
      described +
      ")\n"
      "        _describe command commands\n"
      "      fi\n"
      "      _lyrscan_plain ;;\n"
      "  esac\n"
      "}\n\n"
      "_lyrscan \"$@\"\n";
  return script;
}

std::string Fish(const std::vector<CommandDefinition>& commands) {
  std::string script = "# fish completion for lyrscan, made by lyrscan --completions fish\n\ncomplete -c lyrscan -f\n";
  std::vector<std::string_view> names;
  // The names are gathered in a pass of their own because the condition for the plain form lists
  // all of them, wherever it stands in the table.
  for (const CommandDefinition& definition : commands) {
    if (!definition.name.empty()) names.push_back(definition.name);
  }
  const std::string any_command = Join(names, " ");
  for (const CommandDefinition& definition : commands) {
    // Options of the plain form are offered until a command name is on the line; a command's own
    // options only after its name.
    const std::string condition = definition.name.empty()
                                      ? "not __fish_seen_subcommand_from " + any_command
                                      : "__fish_seen_subcommand_from " + std::string(definition.name);
    const std::string head = "complete -c lyrscan -n " + ShellQuoted(condition);
    if (!definition.name.empty()) {
      script += "complete -c lyrscan -n __fish_use_subcommand -a " + std::string(definition.name) + " -d " +
                ShellQuoted(Short(definition.summary)) + "\n";
    }
    for (const OptionDefinition& option : EveryOption(definition)) {
      std::string line = head;
      for (const std::string_view option_name : Names(option.names)) {
        // Fish wants the names without dashes: "--output" becomes "-l output" and "-o" becomes "-s
        // o". All spellings share one line, so fish treats them as one option.
        line += option_name.starts_with("--") ? " -l " + std::string(option_name.substr(2))
                                              : " -s " + std::string(option_name.substr(1));
      }
      if (!option.value.empty()) {
        // The script starts by switching file names off with -f, so a file option needs -F to
        // bring them back. -x requires a value and offers no files; what it may offer is added
        // below.
        line += option.kind == ValueKind::kFile ? " -r -F" : " -x";
        if (option.kind == ValueKind::kFolder) line += " -a '(__fish_complete_directories)'";
        if (!option.choices.empty()) line += " -a " + ShellQuoted(Join(option.choices, " "));
      }
      script += line + " -d " + ShellQuoted(Short(option.help)) + "\n";
    }
    if (!definition.argument) continue;
    if (definition.argument->kind == ValueKind::kFile) script += head + " -F\n";
    if (definition.argument->kind == ValueKind::kFolder) script += head + " -a '(__fish_complete_directories)'\n";
    if (definition.name == "help") {
      std::vector<std::string_view> topics;
      for (const std::string_view name : names) {
        if (name != "help") topics.push_back(name);
      }
      script += head + " -a " + ShellQuoted(Join(topics, " ")) + "\n";
    }
  }
  return script;
}

}  // namespace

// The long name has to come last in the list, and the list must not be empty. The result is the
// key for Flag and Value.
std::string_view LongName(std::string_view names) { return Names(names).back(); }

bool ParsedLine::Flag(std::string_view long_name) const { return values_.find(long_name) != values_.end(); }

// Gives nothing both for an option not on the line and for a flag, whose entry exists but holds no
// value.
std::optional<std::string> ParsedLine::Value(std::string_view long_name) const {
  const auto found = values_.find(long_name);
  if (found == values_.end() || found->second.empty()) return std::nullopt;
  return found->second.back();
}

// Lets CLI11 split the words, then applies the checks it was not told about: choices and the
// required argument. All failures leave as UsageError.
ParsedLine Parse(const CommandDefinition& definition, const std::vector<std::string>& words) {
  CLI::App app;
  app.set_help_flag();  // the help is ours, in the one style of every command
  app.name(CommandWords(definition));
  ParsedLine line;
  // CLI11 keeps a reference to each values[key] and writes to it during parse. That works because
  // a std::map does not move its elements when more are added.
  std::map<std::string, std::string> values;
  std::map<std::string, CLI::Option*> given;
  for (const OptionDefinition& option : EveryOption(definition)) {
    const std::string key(LongName(option.names));
    if (option.value.empty()) {
      given[key] = app.add_flag(std::string(option.names));
    } else {
      // TakeLast accepts a repeated option and keeps the final value: "--db a --db b" yields b.
      given[key] = app.add_option(std::string(option.names), values[key])
                       ->type_name(std::string(option.value))
                       ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
  }
  std::vector<std::string> arguments;
  if (definition.argument) app.add_option(std::string(definition.argument->name), arguments)->type_name("");

  std::vector<std::string> reversed(words.rbegin(), words.rend());  // CLI11 takes the words back to front
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    // The rewording below depends on CLI11's phrases. A message that matches none of them is still
    // reported, in the library's words.
    std::string message = error.what();
    for (const char* const extra :
         {"The following argument was not expected: ", "The following arguments were not expected: "}) {
      if (message.starts_with(extra))
        message = "unknown option or extra argument: " + message.substr(std::strlen(extra));
    }
    // "--db: 1 required FILE missing"
    if (const std::size_t required = message.find(": 1 required ");
        required != std::string::npos && message.ends_with(" missing")) {
      // 13 is the length of ": 1 required " and 8 that of " missing". For the example above, of 29
      // characters with the match at 4, the middle is 29 - 4 - 13 - 8 = 4 long, which gives "--db
      // needs a FILE".
      message =
          message.substr(0, required) + " needs a " + message.substr(required + 13, message.size() - required - 13 - 8);
    }
    throw UsageError(message);
  }
  for (const auto& [key, option] : given) {
    // Registration already made an entry in values for each option that takes a value, so only the
    // count tells whether it was on the line.
    if (option->count() == 0) continue;
    // A flag keeps this empty list: its presence is all that Flag looks at.
    line.values_[key] = {};
    if (const auto value = values.find(key); value != values.end()) line.values_[key].push_back(value->second);
  }
  line.help = line.Flag("--help");
  line.version = line.Flag("--version");
  // Only kChoice is checked against its list; words and numbers pass through as typed. This also
  // runs when help was asked for, so a wrong choice beside --help is still an error.
  for (const OptionDefinition& option : definition.options) {
    if (option.kind != ValueKind::kChoice) continue;
    const std::optional<std::string> value = line.Value(LongName(option.names));
    if (value && std::find(option.choices.begin(), option.choices.end(), *value) == option.choices.end()) {
      throw UsageError(std::string(LongName(option.names)) + " takes " + Join(option.choices, ", ") + ", not " +
                       *value);
    }
  }
  line.arguments_ = std::move(arguments);
  // CLI11 is not told that the argument is required, since it would then refuse a lone --help or
  // --version before this exception could apply.
  if (definition.argument && definition.argument->required && line.arguments_.empty() && !line.help && !line.version) {
    throw UsageError(std::string(definition.argument->name) + " is required");
  }
  return line;
}

// Takes digits only, so signs, blanks and an empty text are refused, while leading zeros are fine:
// "007" is 7. Both bounds are inclusive.
std::uint64_t StrictNumber(std::string_view text, std::uint64_t least, std::uint64_t most, std::string_view what) {
  const std::string said = std::string(what) + " " + std::string(text) + ": ";
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw UsageError(said + "not a whole decimal number");
  }
  const std::string range = "out of range (" + std::to_string(least) + " to " + std::to_string(most) + ")";
  std::uint64_t number = 0;
  for (const char digit : text) {
    number = number * 10 + static_cast<std::uint64_t>(digit - '0');
    // With most at 100, "250" goes 2, 25, 250 and stops there. The test rules out wrapping as long
    // as most is no larger than 1844674407370955160, for which ten times the number plus nine
    // still fits in 64 bits.
    if (number > most) throw UsageError(said + range);  // before it could wrap around
  }
  if (number < least) throw UsageError(said + range);
  return number;
}

// The suffix is a power of 1024 held as a shift: "4K" is 4 << 10 = 4096. A suffix alone leaves no
// digits and is refused like any other text that is not a size.
std::uint64_t StrictSize(std::string_view text, std::uint64_t least, std::uint64_t most, std::string_view what) {
  int shift = 0;
  std::string_view digits = text;
  if (!digits.empty()) {
    switch (digits.back()) {
      case 'K':
      case 'k': shift = 10; break;
      case 'M':
      case 'm': shift = 20; break;
      case 'G':
      case 'g': shift = 30; break;
      default: break;
    }
  }
  if (shift != 0) digits.remove_suffix(1);
  const std::string said = std::string(what) + " " + std::string(text) + ": ";
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw UsageError(said + "not a size (a whole number of bytes, or with K, M or G)");
  }
  const std::string range = "out of range (" + std::to_string(least) + " to " + std::to_string(most) + " bytes)";
  std::uint64_t number = 0;
  for (const char digit : digits) {
    number = number * 10 + static_cast<std::uint64_t>(digit - '0');
    // Comparing with the shifted-down limit keeps the later shift within most, so it cannot
    // overflow. With most at 1 GiB, the limit for G is 1, and "2G" fails at its first digit.
    if (number > (most >> shift)) throw UsageError(said + range);
  }
  if ((number << shift) < least) throw UsageError(said + range);
  return number << shift;
}

std::string HelpText(const CommandDefinition& definition, const std::vector<CommandDefinition>& commands) {
  std::string out;
  for (const std::string_view usage : definition.usage) {
    // Later usage lines start with seven blanks, the width of "Usage: ", to line up under the
    // first.
    out += (out.empty() ? "Usage: " : "       ") + CommandWords(definition) + (usage.empty() ? "" : " ") +
           std::string(usage) + "\n";
  }
  out += "\n";
  Wrap(out, definition.summary, 0, 0);
  // Just the program's own page lists the commands, each cut to its first sentence; a command's
  // page shows its summary in full.
  if (definition.name.empty() && commands.size() > 1) {
    out += "\nCommands:\n";
    for (const CommandDefinition& command : commands) {
      if (!command.name.empty()) Row(out, std::string(command.name), Brief(command.summary));
    }
  }
  if (definition.argument) {
    out += "\nArguments:\n";
    Row(out, std::string(definition.argument->name) + "...", definition.argument->help);
  }
  out += "\nOptions:\n";
  for (const OptionDefinition& option : EveryOption(definition)) Row(out, OptionLabel(option), option.help);
  Section(out, "Exit status", definition.exit_statuses);
  Section(out, "Environment", definition.environment);
  Section(out, "Examples", definition.examples);
  return out;
}

// Shell names are matched exactly, so "Bash" is refused. The script is returned as text, and
// writing it out is left to the caller.
std::string CompletionScript(std::string_view shell, const std::vector<CommandDefinition>& commands) {
  if (shell == "bash") return Bash(commands);
  if (shell == "zsh") return Zsh(commands);
  if (shell == "fish") return Fish(commands);
  throw UsageError("--completions takes bash, zsh or fish, not " + std::string(shell));
}

}  // namespace lyrscan::cli
