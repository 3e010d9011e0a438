// A program run by the tests with pipes on its stdin, stdout and stderr.
// Every wait has a deadline, so a program that hangs fails the test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lyrscan::testing {

class Child {
 public:
  explicit Child(const std::vector<std::string>& arguments);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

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

  static constexpr std::chrono::seconds kDeadline{10};

 private:
  // Moves what the pipes hold into the buffers; false at the deadline or
  // when stdout has ended.
  bool Pump(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_buffer_;
  std::string err_buffer_;
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program to its end with `input` on its stdin.
Outcome RunToEnd(const std::vector<std::string>& arguments, std::string_view input = {});

}  // namespace lyrscan::testing
