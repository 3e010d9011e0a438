/*
 * Gathers text in a 64 KiB buffer and writes it to a descriptor, going on after short writes and
 * interruptions. The first failure is kept in error_, after which Write and Flush do nothing but
 * return false, and Finish turns it into a message and an exit status.
 */
#include "cli/output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lyrscan::cli {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

}  // namespace

void ReserveStandardDescriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    const int stand_in = open("/dev/null", O_RDONLY);
    // open takes the lowest free number, which is normally the closed descriptor itself; only
    // otherwise is a copy needed.
    if (stand_in >= 0 && stand_in != descriptor) {
      dup2(stand_in, descriptor);
      close(stand_in);
    }
  }
}

void PrintError(std::string_view message) {
  std::string line = "lyrscan: ";
  line += message;
  line += '\n';
  // Nothing is left to tell when stderr itself fails.
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

Output::Output(int descriptor) : descriptor_(descriptor) { buffer_.reserve(kBufferSize); }

bool Output::Write(std::string_view text) {
  if (failed()) return false;
  if (buffer_.size() + text.size() <= kBufferSize) {
    buffer_ += text;
    return true;
  }
  // What is held goes out first to keep the order. With 60,000 bytes held, 10,000 more would pass
  // 65,536, so the 60,000 are written and the 10,000 buffered; a text of 65,536 or more skips the
  // buffer.
  if (!Flush()) return false;
  if (text.size() >= kBufferSize) return WriteOut(text);
  buffer_ += text;
  return true;
}

bool Output::Flush() {
  if (failed()) return false;
  const bool written = WriteOut(buffer_);
  buffer_.clear();
  return written;
}

int Output::Finish(int status) {
  Flush();
  if (!failed()) return status;
  PrintError(std::string("cannot write output: ") + std::strerror(error_));
  return kWriteFailedStatus;
}

bool Output::WriteOut(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(descriptor_, text.data(), text.size());
    if (written > 0) {
      text.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A stdout left non-blocking by whoever started us: wait until it
      // takes more.
      pollfd ready{descriptor_, POLLOUT, 0};
      if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    // A write that returns 0 sets no errno, and error_ must be nonzero for failed() to see it.
    error_ = written < 0 ? errno : EIO;
    return false;
  }
  return true;
}

Output& StandardOutput() {
  static Output output(STDOUT_FILENO);
  return output;
}

}  // namespace lyrscan::cli
