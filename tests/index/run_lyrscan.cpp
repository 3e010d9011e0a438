/*
 * Starts the lyrscan binary in a forked process and collects its exit status and output. A Child
 * sends stdout and stderr to numbered files in the scratch folder, which can be read while it
 * runs; Wait reaps the process and keeps the outcome, and the destructor kills one that was not
 * waited for. The terminal variant reads a pseudo-terminal instead and returns just the text
 * shown.
 */
#include "tests/index/run_lyrscan.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace lyrscan::test {

namespace {

// Runs in the forked child and leaves by execv or _exit, so the test program's exit handlers and
// buffered output are not run a second time there.
[[noreturn]] void Exec(const std::vector<std::string>& arguments, const RunOptions& options) {
  for (const auto& [name, value] : options.environment) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  if (options.user) {
    // The user goes last: once root is given up, the process may no longer change its groups.
    if (setgroups(0, nullptr) != 0 || setgid(*options.user) != 0 || setuid(*options.user) != 0) _exit(125);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(LYRSCAN_BINARY));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execv(LYRSCAN_BINARY, argv.data());
  _exit(127);
}

// A death by signal is told the shell's way, so SIGKILL gives 128 + 9 = 137.
int StatusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

Child::Child(const std::filesystem::path& scratch, const std::vector<std::string>& arguments,
             const RunOptions& options) {
  static int serial = 0;
  const std::string stem = "run-" + std::to_string(++serial);
  out_ = scratch / (stem + ".out");
  err_ = scratch / (stem + ".err");
  const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_ = fork();
  if (pid_ == 0) {
    // The copies made by dup2 do not inherit O_CLOEXEC, so they survive execv while the original
    // descriptors close.
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    Exec(arguments, options);
  }
  close(out);
  close(err);
  if (pid_ < 0) ADD_FAILURE() << "fork failed";
}

Child::~Child() {
  if (!done_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string Child::ErrSoFar() const { return Slurp(err_); }

bool Child::WaitForErr(const std::string& text, std::chrono::seconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ErrSoFar().find(text) != std::string::npos) return true;
    siginfo_t info{};
    // WNOWAIT leaves an ended child unreaped, so Wait can still fetch its status. The file is then
    // read once more, since the text may have come between the search above and the exit.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
      return ErrSoFar().find(text) != std::string::npos;  // ended
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

void Child::Kill(int signal) { kill(pid_, signal); }

Outcome Child::Wait(std::chrono::seconds limit) {
  // A process can be reaped once, so later calls return the kept outcome.
  if (done_) return *done_;
  const auto end = std::chrono::steady_clock::now() + limit;
  int raw = 0;
  while (waitpid(pid_, &raw, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << "lyrscan did not end within " << limit.count() << " s";
      kill(pid_, SIGKILL);
      waitpid(pid_, &raw, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  done_ = Outcome{StatusOf(raw), Slurp(out_), Slurp(err_)};
  return *done_;
}

Outcome Lyrscan(const std::filesystem::path& scratch, const std::vector<std::string>& arguments,
                const RunOptions& options) {
  return Child(scratch, arguments, options).Wait();
}

std::string LyrscanOnTerminal(const std::vector<std::string>& arguments,
                              const std::map<std::string, std::optional<std::string>>& environment) {
  RunOptions options{{{"NO_COLOR", std::nullopt}, {"TERM", "xterm"}}, std::nullopt};
  // Applied after the defaults, so a caller's NO_COLOR or TERM replaces them.
  for (const auto& [name, value] : environment) options.environment[name] = value;
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) Exec(arguments, options);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return {};
  }
  std::string shown;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd ready{terminal, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the child is gone
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  close(terminal);
  // Ends a child that outlived the time limit; one that has already exited keeps its pid until the
  // waitpid below.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return shown;
}

}  // namespace lyrscan::test
