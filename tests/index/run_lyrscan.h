// Running the lyrscan binary as a user does: arguments, environment, user,
// captured output, and a time limit so that a hang fails the test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lyrscan::test {

struct Outcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct RunOptions {
  // Set (a value) or unset (nullopt) in the child's environment.
  std::map<std::string, std::optional<std::string>> environment;
  std::optional<uid_t> user;  // run as this user (and its group) instead
};

// A started lyrscan, its output going to files in `scratch`.
class Child {
 public:
  Child(const std::filesystem::path& scratch, const std::vector<std::string>& arguments,
        const RunOptions& options = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // What it wrote to stderr so far.
  std::string ErrSoFar() const;
  // Waits until stderr holds `text` or the child ends; true when found.
  bool WaitForErr(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60)) const;
  void Kill(int signal);
  // Waits for the end (killing it after `limit`, which fails the test).
  Outcome Wait(std::chrono::seconds limit = std::chrono::seconds(60));

 private:
  pid_t pid_ = -1;
  std::filesystem::path out_;
  std::filesystem::path err_;
  std::optional<Outcome> done_;
};

Outcome Lyrscan(const std::filesystem::path& scratch, const std::vector<std::string>& arguments,
                const RunOptions& options = {});

// Runs lyrscan with stdout and stderr on a terminal (a pseudo-terminal) and
// returns what the terminal showed; NO_COLOR is unset and TERM is xterm
// unless `environment` says otherwise.
std::string LyrscanOnTerminal(const std::vector<std::string>& arguments,
                              const std::map<std::string, std::optional<std::string>>& environment = {});

std::string Slurp(const std::filesystem::path& path);

}  // namespace lyrscan::test
