/*
 * Spawns a program on three pipes and talks to it over them. Input goes straight to the pipe,
 * while output passes through Pump into two buffers: the stdout readers take bytes off one, and
 * the stderr buffer only grows. Wait closes the input, drains both pipes and then reaps the
 * process, so no further request can follow it. RunToEnd chains these steps for a program that
 * needs a single input.
 */
#include "tests/integrations/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace lyrscan::testing {

namespace {

// Takes both error styles used below: pipe2 returns -1 and sets errno, while posix_spawn returns
// the error number itself, so a result of 2 is reported as ENOENT.
void Check(int result, const char* what) {
  if (result != 0) throw std::system_error(result < 0 ? errno : result, std::generic_category(), what);
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

Child::Child(const std::vector<std::string>& arguments) {
  // A program that stops reading must not end the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  int in[2];
  int out[2];
  int err[2];
  // Close-on-exec keeps the pipe ends out of the program; the dup2 actions below make copies at 0,
  // 1 and 2 without that flag.
  Check(pipe2(in, O_CLOEXEC), "pipe");
  Check(pipe2(out, O_CLOEXEC), "pipe");
  Check(pipe2(err, O_CLOEXEC), "pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the program's ends: while it held out[1] or err[1] itself, reading would
  // never reach the end of the stream.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (spawned != 0) {
    pid_ = -1;
    Check(spawned, "posix_spawn");
  }
}

Child::~Child() {
  CloseFd(in_);
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CloseFd(out_);
  CloseFd(err_);
}

bool Child::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(in_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

void Child::CloseInput() { CloseFd(in_); }

bool Child::Pump(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // poll skips a negative descriptor and leaves its revents at 0, so a pipe already closed needs
    // no special case.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (out_ < 0 && err_ < 0)) return false;
    const int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[65536];
    // stderr is read first because the stdout branch can return, and a message written before an
    // answer should be buffered by then.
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

std::optional<std::string> Child::Read(std::size_t size) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (out_buffer_.size() < size) {
    if (!Pump(deadline)) return std::nullopt;
  }
  std::string bytes = out_buffer_.substr(0, size);
  out_buffer_.erase(0, size);
  return bytes;
}

std::optional<std::string> Child::ReadLine() {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  std::size_t end;
  // Text without a final newline stays in the buffer when this gives up, so RestOfOutput can still
  // return it.
  while ((end = out_buffer_.find('\n')) == std::string::npos) {
    if (!Pump(deadline)) return std::nullopt;
  }
  std::string line = out_buffer_.substr(0, end);
  out_buffer_.erase(0, end + 1);
  return line;
}

std::string Child::RestOfOutput() {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (Pump(deadline)) {
  }
  std::string rest;
  rest.swap(out_buffer_);
  return rest;
}

std::optional<int> Child::Wait() {
  CloseInput();
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  // Pump also returns false when stdout ends, so only the deadline breaks the loop; stderr may
  // still have text to collect.
  while (out_ >= 0 || err_ >= 0) {
    if (!Pump(deadline) && std::chrono::steady_clock::now() >= deadline) break;
  }
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;  // the destructor kills it
    usleep(10'000);
  }
  // The process is reaped and its number may be reused, so the destructor must not signal it.
  pid_ = -1;
  // A program killed by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

const std::string& Child::Errors() { return err_buffer_; }

Outcome RunToEnd(const std::vector<std::string>& arguments, std::string_view input) {
  Child child(arguments);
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

}  // namespace lyrscan::testing
