/*
 * Runs programs by fork and execve and gathers what they print: Process through files,
 * PipedProcess through pipes, RunOnTerminal through a pseudo-terminal. Each builds an Image before
 * it forks, so that the child only has to arrange descriptors, apply the options and call execve.
 * After the fork the parent closes its copies of the child's descriptors, then polls for output or
 * for the end against a deadline. A child is reaped once, by a wait that succeeds or by the kill
 * that follows a missed deadline or an early destruction.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "tests/support/files.h"

extern char** environ;

namespace lyrscan::testing {

namespace {

// The argument and environment vectors of a program, made before the fork:
// the child of a threaded test may only make async-signal-safe calls.
class Image {
 public:
  Image(const std::vector<std::string>& arguments, const RunOptions& options) : arguments_(arguments) {
    if (arguments_.empty()) throw std::invalid_argument("no program to run");
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      // An inherited variable named in the options is left out whether it is to be set or unset;
      // the next loop adds back those with a value. No name is thus given both its old and its new
      // value.
      if (!options.environment.contains(std::string(text.substr(0, text.find('='))))) environment_.emplace_back(text);
    }
    for (const auto& [name, value] : options.environment) {
      if (value) environment_.push_back(name + "=" + *value);
    }
    // Pointers are taken only once the strings are all in place: a growing vector moves its
    // strings, and pointers taken earlier would dangle.
    for (std::string& argument : arguments_) argv_.push_back(argument.data());
    argv_.push_back(nullptr);
    for (std::string& entry : environment_) envp_.push_back(entry.data());
    envp_.push_back(nullptr);
  }

  const std::string& Name() const { return arguments_.front(); }

  [[noreturn]] void Exec(const RunOptions& options) const {
    // An ignored signal stays ignored across execve, so without this line a test that ignores
    // SIGPIPE would pass that on to the program.
    signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    if (options.address_space != RLIM_INFINITY) {
      const rlimit limit{options.address_space, options.address_space};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
    }
    if (options.user) {
      // The order matters: once setuid has given up root, the kernel would refuse the change of
      // groups. Status 125 tells a failed setup from 127, a failed execve.
      if (setgroups(0, nullptr) != 0 || setgid(*options.user) != 0 || setuid(*options.user) != 0) _exit(125);
    }
    // execve returns only on failure and does not search PATH. _exit then skips the exit handlers
    // and the stdio buffers copied from the parent, whose text would otherwise be written twice.
    execve(argv_[0], argv_.data(), envp_.data());
    _exit(127);
  }

 private:
  std::vector<std::string> arguments_;
  std::vector<std::string> environment_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// A descriptor above the standard three, so that putting one stream in
// place in the child never overwrites another (a test run with a standard
// stream closed gets its next files there).
int AboveStandard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  // Gives the lowest free descriptor from 3 up; descriptor 1, for example, may become 5.
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  if (moved < 0) throw std::system_error(errno, std::generic_category(), "fcntl");
  return moved;
}

void MakePipe(int ends[2]) {
  // Close-on-exec drops the ends the child does not use. Otherwise it would keep a writing end of
  // its own stdin and never see the end of its input.
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  ends[0] = AboveStandard(ends[0]);
  ends[1] = AboveStandard(ends[1]);
}

// Starts the program on the given descriptors (-1: that stream closed).
pid_t Spawn(const Image& image, const RunOptions& options, int in, int out, int err) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int streams[3] = {in, out, err};
    for (int fd = 0; fd < 3; ++fd) {
      if (streams[fd] < 0) {
        close(fd);
      } else {
        // The copy made by dup2 does not inherit close-on-exec, so the stream survives execve
        // while the source closes. Sources lie above 2, so no earlier round has overwritten them.
        dup2(streams[fd], fd);
      }
    }
    image.Exec(options);
  }
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  return pid;
}

// Exit status 3 stays 3; an end by SIGKILL, signal 9, becomes 137, as in a shell.
int StatusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// The program's raw wait status once it ends, or nullopt at the deadline.
std::optional<int> WaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int raw = 0;
    const pid_t done = waitpid(pid, &raw, WNOHANG);
    if (done == pid) return raw;
    if (done < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    // The clock is read only after waitpid, so a program that has ended is reported even when the
    // deadline has just passed.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void KillAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

int OpenOrThrow(const char* path, int flags) {
  const int fd = open(path, flags | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
  return AboveStandard(fd);
}

// The -1 makes a second call harmless, and it is also how Pump knows that a stream has ended.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

Process::Process(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                 const RunOptions& options)
    : read_out_(options.out == Stdout::kFile) {
  // Built before anything is opened, so an empty argument list throws without leaving descriptors
  // behind.
  const Image image(arguments, options);
  name_ = image.Name();
  // Keeps the runs in one folder apart: run-1.out, run-2.out and so on.
  static int serial = 0;
  const std::string stem = "run-" + std::to_string(++serial);
  out_ = folder / (stem + ".out");
  err_ = folder / (stem + ".err");
  int in = OpenOrThrow("/dev/null", O_RDONLY);
  int err = OpenOrThrow(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
  int out = -1;
  int pipe_ends[2] = {-1, -1};
  switch (options.out) {
    case Stdout::kFile: out = OpenOrThrow(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC); break;
    case Stdout::kDevFull: out = OpenOrThrow("/dev/full", O_WRONLY); break;
    case Stdout::kClosed: break;
    case Stdout::kVanishedReader:
      MakePipe(pipe_ends);
      close(pipe_ends[0]);
      out = pipe_ends[1];
      break;
  }
  try {
    pid_ = Spawn(image, options, in, out, err);
  } catch (...) {
    // A constructor that throws gets no destructor call, and plain descriptors do not close
    // themselves.
    CloseFd(in);
    CloseFd(out);
    CloseFd(err);
    throw;
  }
  CloseFd(in);
  CloseFd(out);
  CloseFd(err);
}

Process::~Process() {
  // Once done_ is set the child has been reaped, and its number may belong to another process.
  if (!done_ && pid_ > 0) KillAndReap(pid_);
}

std::string Process::ErrSoFar() const { return Slurp(err_); }

bool Process::WaitForErr(const std::string& text, std::chrono::seconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ErrSoFar().find(text) != std::string::npos) return true;
    siginfo_t info{};
    // WNOWAIT leaves an ended child to be reaped by Wait, which still needs its status. While the
    // child runs, the call succeeds too, but si_pid stays 0.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0) {
      // Looks once more, since the text may have been written between the first look and the end.
      return ErrSoFar().find(text) != std::string::npos;  // ended
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

void Process::Kill(int signal) { kill(pid_, signal); }

Outcome Process::Wait(std::chrono::seconds limit) {
  // A child can be reaped only once, so later calls get the stored outcome.
  if (done_) return *done_;
  Outcome outcome;
  std::optional<int> raw = WaitUntil(pid_, std::chrono::steady_clock::now() + limit);
  if (!raw) {
    ADD_FAILURE() << name_ << " was still running after " << limit.count() << " s, and was killed";
    kill(pid_, SIGKILL);
    int killed = 0;
    waitpid(pid_, &killed, 0);
    raw = killed;
    outcome.timed_out = true;
  }
  outcome.status = StatusOf(*raw);
  if (read_out_) outcome.out = Slurp(out_);
  outcome.err = Slurp(err_);
  done_ = outcome;
  return outcome;
}

Outcome Run(const std::filesystem::path& folder, const std::vector<std::string>& arguments, const RunOptions& options,
            std::chrono::seconds limit) {
  return Process(folder, arguments, options).Wait(limit);
}

PipedProcess::PipedProcess(const std::vector<std::string>& arguments, std::chrono::seconds deadline)
    : deadline_(deadline) {
  // A program that stops reading must not end the test with SIGPIPE; the
  // program inherits that, as it always has here.
  signal(SIGPIPE, SIG_IGN);
  RunOptions options;
  options.ignore_sigpipe = true;
  const Image image(arguments, options);
  int in[2];
  int out[2];
  int err[2];
  MakePipe(in);
  MakePipe(out);
  MakePipe(err);
  pid_ = Spawn(image, options, in[0], out[1], err[1]);
  // While the parent held the writing ends of stdout and stderr, its reads would never meet their
  // end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

PipedProcess::~PipedProcess() {
  CloseFd(in_);
  if (pid_ > 0) KillAndReap(pid_);
  CloseFd(out_);
  CloseFd(err_);
}

bool PipedProcess::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    // A pipe may take only part of the bytes; the loop offers the rest again. With SIGPIPE
    // ignored, a reader that is gone shows as an error here.
    const ssize_t written = write(in_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void PipedProcess::CloseInput() { CloseFd(in_); }

// Returns true as soon as stdout yields bytes, so that the caller can look at the buffer; bytes on
// stderr alone keep the loop going. Stderr is emptied on the way, so a program blocked on that
// pipe can move on to its stdout.
bool PipedProcess::Pump(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // poll skips a negative descriptor and sets its revents to 0, so a closed stream needs no case
    // of its own.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Also keeps a negative timeout, which means waiting without limit, from reaching poll.
    if (left.count() <= 0 || (out_ < 0 && err_ < 0)) return false;
    const int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[65536];
    // Any event leads to a read, not just POLLIN: a hang-up with nothing left reads 0 bytes, which
    // marks the end.
    if (fds[1].revents != 0) {
      const ssize_t got = read(err_, chunk, sizeof chunk);
      if (got > 0) err_buffer_.append(chunk, static_cast<std::size_t>(got));
      if (got == 0) CloseFd(err_);
    }
    if (fds[0].revents != 0) {
      const ssize_t got = read(out_, chunk, sizeof chunk);
      if (got > 0) {
        out_buffer_.append(chunk, static_cast<std::size_t>(got));
        return true;
      }
      if (got == 0) {
        CloseFd(out_);
        return false;
      }
    }
  }
}

std::optional<std::string> PipedProcess::Read(std::size_t size) {
  const auto deadline = std::chrono::steady_clock::now() + deadline_;
  while (out_buffer_.size() < size) {
    if (!Pump(deadline)) return std::nullopt;
  }
  std::string bytes = out_buffer_.substr(0, size);
  // Bytes beyond the requested size stay for the next call; after a nullopt everything stays.
  out_buffer_.erase(0, size);
  return bytes;
}

std::optional<std::string> PipedProcess::ReadLine() {
  const auto deadline = std::chrono::steady_clock::now() + deadline_;
  std::size_t end;
  while ((end = out_buffer_.find('\n')) == std::string::npos) {
    // A last line without its newline gives nullopt and remains in the buffer, where RestOfOutput
    // finds it.
    if (!Pump(deadline)) return std::nullopt;
  }
  std::string line = out_buffer_.substr(0, end);
  out_buffer_.erase(0, end + 1);
  return line;
}

std::string PipedProcess::RestOfOutput() {
  const auto deadline = std::chrono::steady_clock::now() + deadline_;
  while (Pump(deadline)) {
  }
  std::string rest;
  rest.swap(out_buffer_);
  return rest;
}

std::optional<int> PipedProcess::Wait() {
  CloseInput();
  const auto deadline = std::chrono::steady_clock::now() + deadline_;
  while (out_ >= 0 || err_ >= 0) {
    // Pump also returns false when stdout has ended and stderr has not, so only a passed deadline
    // leaves the loop. Both pipes are emptied before the wait because a program blocked on a full
    // one could not end.
    if (!Pump(deadline) && std::chrono::steady_clock::now() >= deadline) break;
  }
  const std::optional<int> raw = WaitUntil(pid_, deadline);
  if (!raw) return std::nullopt;  // the destructor kills it
  // Already reaped, so the destructor must not signal this number.
  pid_ = -1;
  return StatusOf(*raw);
}

const std::string& PipedProcess::Errors() { return err_buffer_; }

Outcome RunToEnd(const std::vector<std::string>& arguments, std::string_view input) {
  PipedProcess child(arguments);
  child.Write(input);
  child.CloseInput();
  Outcome outcome;
  outcome.out = child.RestOfOutput();
  const std::optional<int> status = child.Wait();
  if (!status) throw std::runtime_error(arguments.front() + " did not end in time");
  outcome.status = *status;
  outcome.err = child.Errors();
  return outcome;
}

std::string RunOnTerminal(const std::vector<std::string>& arguments, const RunOptions& options,
                          std::chrono::seconds limit) {
  const Image image(arguments, options);
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) image.Exec(options);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed: " << std::strerror(errno);
    return {};
  }
  std::string shown;
  const auto end = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd ready{terminal, POLLIN, 0};
    // Waits in slices of 100 ms, so that a silent program still lets the loop check the deadline.
    if (poll(&ready, 1, 100) <= 0) continue;
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the program is gone
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  close(terminal);
  KillAndReap(pid);
  return shown;
}

}  // namespace lyrscan::testing
