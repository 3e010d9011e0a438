// Other programs run by the tests as a user's shell runs them: never
// through a shell, with the environment, user, limits and standard streams a
// test asks for. Every wait has a deadline: a program still running then is
// killed, and the test fails.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lyrscan::testing {

constexpr std::chrono::seconds kDeadline{60};

struct Outcome {
  bool timed_out = false;  // killed at the deadline
  int status = -1;         // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

// Where a program's stdout goes.
enum class Stdout {
  kFile,            // a file, read into Outcome::out
  kDevFull,         // every write fails with ENOSPC
  kClosed,          // no stdout at all
  kVanishedReader,  // a pipe whose reading end is already closed
};

struct RunOptions {
  // Set (a value) or unset (nullopt) in the program's environment.
  std::map<std::string, std::optional<std::string>> environment{};
  std::optional<uid_t> user{};  // run as this user (and its group) instead
  Stdout out = Stdout::kFile;
  bool ignore_sigpipe = false;
  rlim_t address_space = RLIM_INFINITY;  // its RLIMIT_AS
};

// A started program (arguments[0] its path) reading /dev/null, its stdout
// and stderr going to files in `folder`.
class Process {
 public:
  Process(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
          const RunOptions& options = {});
  ~Process();  // kills it if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // What it wrote to stderr so far.
  std::string ErrSoFar() const;
  // Waits until stderr holds `text` or the program ends; true when found.
  bool WaitForErr(const std::string& text, std::chrono::seconds limit = kDeadline) const;
  void Kill(int signal);
  // Waits for its end, killing it at `limit` (which fails the test).
  Outcome Wait(std::chrono::seconds limit = kDeadline);

 private:
  std::string name_;
  pid_t pid_ = -1;
  bool read_out_ = true;
  std::filesystem::path out_;
  std::filesystem::path err_;
  std::optional<Outcome> done_;
};

// Starts the program and waits for its end.
Outcome Run(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
            const RunOptions& options = {}, std::chrono::seconds limit = kDeadline);

// A program with pipes on its stdin, stdout and stderr, to talk with.
class PipedProcess {
 public:
  explicit PipedProcess(const std::vector<std::string>& arguments, std::chrono::seconds deadline = kShortDeadline);
  ~PipedProcess();
  PipedProcess(const PipedProcess&) = delete;
  PipedProcess& operator=(const PipedProcess&) = delete;

  // False when the program no longer reads (its stdin closed).
  bool Write(std::string_view bytes);
  void CloseInput();

  // Exactly `size` bytes of stdout, or nullopt at its end or the deadline.
  std::optional<std::string> Read(std::size_t size);
  // One line of stdout without its '\n'.
  std::optional<std::string> ReadLine();

  // The exit status (128 + signal when killed by one), or nullopt when the
  // program is still running at the deadline; it is then killed.
  std::optional<int> Wait();
  // What the program wrote to stderr so far (all of it after Wait).
  const std::string& Errors();
  // Everything left on stdout until the program closes it.
  std::string RestOfOutput();

  // Each read and the wait for the end have this long.
  static constexpr std::chrono::seconds kShortDeadline{10};

 private:
  // Moves what the pipes hold into the buffers; false at the deadline or
  // when stdout has ended.
  bool Pump(std::chrono::steady_clock::time_point deadline);

  std::chrono::seconds deadline_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_buffer_;
  std::string err_buffer_;
};

// Runs the program to its end with `input` on its stdin; throws when it is
// still running at the deadline.
Outcome RunToEnd(const std::vector<std::string>& arguments, std::string_view input = {});

// Runs the program with stdout and stderr on a pseudo-terminal and returns
// what the terminal showed, until the program closes it or `limit`.
std::string RunOnTerminal(const std::vector<std::string>& arguments, const RunOptions& options = {},
                          std::chrono::seconds limit = kDeadline);

}  // namespace lyrscan::testing
