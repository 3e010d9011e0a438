// The lyrscan binary run as a user runs it, through the tests' one process
// runner: arguments, environment, user, captured output and a time limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace lyrscan::test {

using testing::Outcome;
using testing::RunOptions;
using testing::Slurp;

// The command line of lyrscan with `arguments`.
inline std::vector<std::string> LyrscanLine(const std::vector<std::string>& arguments) {
  std::vector<std::string> line = {LYRSCAN_BINARY};
  line.insert(line.end(), arguments.begin(), arguments.end());
  return line;
}

// A started lyrscan, its output going to files in `scratch`.
class Child : public testing::Process {
 public:
  Child(const std::filesystem::path& scratch, const std::vector<std::string>& arguments, const RunOptions& options = {})
      : Process(scratch, LyrscanLine(arguments), options) {}
};

inline Outcome Lyrscan(const std::filesystem::path& scratch, const std::vector<std::string>& arguments,
                       const RunOptions& options = {}) {
  return testing::Run(scratch, LyrscanLine(arguments), options);
}

// Runs lyrscan with stdout and stderr on a terminal (a pseudo-terminal) and
// returns what the terminal showed; NO_COLOR is unset and TERM is xterm
// unless `environment` says otherwise.
inline std::string LyrscanOnTerminal(const std::vector<std::string>& arguments,
                                     const std::map<std::string, std::optional<std::string>>& environment = {}) {
  RunOptions options{{{"NO_COLOR", std::nullopt}, {"TERM", "xterm"}}};
  for (const auto& [name, value] : environment) options.environment[name] = value;
  return testing::RunOnTerminal(LyrscanLine(arguments), options);
}

}  // namespace lyrscan::test
