// The command's output: buffered writes to a descriptor that never lose a
// failure. A full disk, a closed stdout or a reader that went away ends the
// run with a message and its own exit status instead of a silent success.
#pragma once

#include <string>
#include <string_view>

namespace lyrscan::cli {

// The exit status of a run whose output could not be written.
constexpr int kWriteFailedStatus = 3;

// Puts /dev/null behind any of descriptors 0-2 that is closed, read-only, so
// a file the command opens never takes their place and a write to a closed
// stdout still fails. Call first thing in main().
void ReserveStandardDescriptors();

// Writes "lyrscan: <message>" and a line break to stderr in one write.
void PrintError(std::string_view message);

class Output {
 public:
  explicit Output(int descriptor);
  ~Output() = default;  // unflushed text is the caller's to Flush()
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Appends text, writing out whenever the buffer fills. After a failed
  // write it writes nothing more and keeps returning false.
  bool Write(std::string_view text);

  // Writes out all that is held. Call it at the end of each record, so what
  // is done is out even if the run ends badly later.
  bool Flush();

  bool failed() const { return error_ != 0; }

  // Flushes; if any write failed, reports why on stderr and returns
  // kWriteFailedStatus, else `status`.
  int Finish(int status);

 private:
  bool WriteOut(std::string_view text);

  int descriptor_;
  int error_ = 0;  // errno of the write that failed
  std::string buffer_;
};

// The process's stdout.
Output& StandardOutput();

}  // namespace lyrscan::cli
