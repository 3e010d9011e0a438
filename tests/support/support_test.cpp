// The test support itself: a corpus listing that finds exactly the songs
// the tests under Wine find, and waits that end at their deadline.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using lyrscan::testing::TempFolder;

// Sets LYRSCAN_CORPUS (or unsets it) for one test and puts it back.
class CorpusVariable {
 public:
  explicit CorpusVariable(const char* value) {
    // An unset variable leaves saved_ without a value, while an empty one saves an empty string,
    // so the destructor can restore either state exactly.
    if (const char* old = getenv("LYRSCAN_CORPUS")) saved_ = old;
    if (value != nullptr) {
      setenv("LYRSCAN_CORPUS", value, 1);
    } else {
      unsetenv("LYRSCAN_CORPUS");
    }
  }
  ~CorpusVariable() {
    if (saved_) {
      setenv("LYRSCAN_CORPUS", saved_->c_str(), 1);
    } else {
      unsetenv("LYRSCAN_CORPUS");
    }
  }

 private:
  std::optional<std::string> saved_;
};

// Four of the entries count as songs. The others each break one rule: notes.txt has the wrong
// extension, deep.kar lies a level too deep, folder.mid is a folder, mid/kar has no extension and
// loose.kar is outside both folders. A.KAR and c.Midi show that the case of the extension does not
// matter.
TEST(Corpus, ListsTheSongsOfItsKarAndMidFoldersInNameOrder) {
  const TempFolder corpus("lyrscan-corpus");
  fs::create_directories(corpus / "kar/nested");
  fs::create_directories(corpus / "mid");
  fs::create_directories(corpus / "mid/folder.mid");
  for (const char* name : {"kar/b.kar", "kar/A.KAR", "kar/notes.txt", "kar/nested/deep.kar", "mid/c.Midi", "mid/a.mid",
                           "mid/kar", "loose.kar"})
    corpus.Write(name, "MThd");
  // Declared after the folder, so the variable is put back before the folder it names is removed.
  const CorpusVariable variable(corpus.Path().c_str());
  const auto names = [&](const std::vector<fs::path>& files) {
    std::vector<std::string> relative;
    // The temporary folder has a new name on each run, so only the part below it can be compared.
    for (const fs::path& file : files) relative.push_back(file.lexically_relative(corpus.Path()).string());
    return relative;
  };
  EXPECT_EQ(names(lyrscan::testing::CorpusFiles("kar")), (std::vector<std::string>{"kar/A.KAR", "kar/b.kar"}));
  EXPECT_EQ(names(lyrscan::testing::CorpusFiles()),
            (std::vector<std::string>{"kar/A.KAR", "kar/b.kar", "mid/a.mid", "mid/c.Midi"}));
  EXPECT_EQ(lyrscan::testing::CorpusFolder(), corpus.Path());
}

TEST(Corpus, IsAbsentWhenTheVariableNamesNoFolder) {
  const TempFolder scratch("lyrscan-corpus");
  // Kept in named strings because the table below holds only pointers into them.
  const std::string file = scratch.Write("song.kar", "MThd").string();
  const std::string missing = (scratch / "missing").string();
  const struct {
    const char* what;
    const char* value;
  } cases[] = {{"unset", nullptr}, {"empty", ""}, {"a file", file.c_str()}, {"missing", missing.c_str()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Lives for one round, so each case starts from the value the test run itself was given.
    const CorpusVariable variable(c.value);
    EXPECT_EQ(lyrscan::testing::CorpusFolder(), std::nullopt);
    EXPECT_TRUE(lyrscan::testing::CorpusFiles().empty());
  }
}

TEST(Process, AProgramStillRunningAtTheDeadlineIsKilledAndFailsTheTest) {
  const TempFolder scratch("lyrscan-process");
  lyrscan::testing::Outcome outcome;
  // Wait reports the missed deadline as a failure of the running test. The macro catches that one
  // and requires its message; without it this test would fail itself.
  EXPECT_NONFATAL_FAILURE(
      outcome = lyrscan::testing::Run(scratch.Path(), {"/bin/sleep", "60"}, {}, std::chrono::seconds(1)),
      "/bin/sleep was still running after 1 s");
  EXPECT_TRUE(outcome.timed_out);
  // SIGKILL is 9, so the status is 137.
  EXPECT_EQ(outcome.status, 128 + SIGKILL);

  // PipedProcess reports a missed deadline by nullopt alone, with no test failure to catch.
  // ReadLine and Wait each get their own second, and the destructor then ends the sleep.
  lyrscan::testing::PipedProcess piped({"/bin/sleep", "60"}, std::chrono::seconds(1));
  EXPECT_EQ(piped.ReadLine(), std::nullopt);
  EXPECT_EQ(piped.Wait(), std::nullopt);
}

TEST(Process, GivesTheProgramItsEnvironmentAndStreams) {
  const TempFolder scratch("lyrscan-process");
  // Set in the test's own environment, so that the options have something to remove.
  setenv("LYRSCAN_SUPPORT_UNSET", "inherited", 1);
  lyrscan::testing::RunOptions options;
  options.environment = {{"LYRSCAN_SUPPORT_SET", "given"}, {"LYRSCAN_SUPPORT_UNSET", std::nullopt}};
  // The form with "-none" gives "none" only for an unset variable; one that was merely empty would
  // print nothing after the colon. The read meets the end of /dev/null at once and leaves its
  // variable empty, hence "[]".
  const lyrscan::testing::Outcome run = lyrscan::testing::Run(
      scratch.Path(),
      {"/bin/sh", "-c",
       "echo \"$LYRSCAN_SUPPORT_SET:${LYRSCAN_SUPPORT_UNSET-none}\"; read line; echo \"[$line]\" >&2; exit 3"},
      options);
  unsetenv("LYRSCAN_SUPPORT_UNSET");
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "given:none\n");
  EXPECT_EQ(run.err, "[]\n") << "stdin is empty";

  // The program gets SIGPIPE back even where the test ignores it.
  signal(SIGPIPE, SIG_IGN);
  const struct {
    lyrscan::testing::Stdout out;
    bool ignore_sigpipe;
    int status;  // of the shell's `echo`: 1 when its write fails
  } cases[] = {{lyrscan::testing::Stdout::kDevFull, false, 1},
               {lyrscan::testing::Stdout::kClosed, false, 1},
               {lyrscan::testing::Stdout::kVanishedReader, false, 128 + SIGPIPE},
               {lyrscan::testing::Stdout::kVanishedReader, true, 1}};
  // With the reader gone, the default action of SIGPIPE kills the shell, giving 128 + 13 = 141.
  // Where the signal is ignored, echo gets an error instead and the shell exits with 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.out));
    lyrscan::testing::RunOptions streams;
    streams.out = c.out;
    streams.ignore_sigpipe = c.ignore_sigpipe;
    EXPECT_EQ(lyrscan::testing::Run(scratch.Path(), {"/bin/sh", "-c", "echo words"}, streams).status, c.status);
  }
}

// A test program started with its stdin and stdout closed opens its next
// files there; the program it runs still gets its own streams.
TEST(Process, GivesTheProgramItsStreamsWhenTheTestHasNone) {
  const TempFolder scratch("lyrscan-process");
  const int saved_in = dup(STDIN_FILENO);
  const int saved_out = dup(STDOUT_FILENO);
  // Descriptor 0 is now the lowest free number, so the files opened for the child land there first
  // and have to be moved above 2 before the fork.
  close(STDIN_FILENO);
  close(STDOUT_FILENO);
  const lyrscan::testing::Outcome run =
      lyrscan::testing::Run(scratch.Path(), {"/bin/sh", "-c", "cat; echo out; echo err >&2"});
  // The streams come back before the checks, so that a failed one can be printed.
  dup2(saved_in, STDIN_FILENO);
  dup2(saved_out, STDOUT_FILENO);
  close(saved_in);
  close(saved_out);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "out\n");
  EXPECT_EQ(run.err, "err\n");
}

TEST(PipedProcess, TalksWithTheProgramLineByLine) {
  lyrscan::testing::PipedProcess cat({"/bin/cat"});
  ASSERT_TRUE(cat.Write("one\ntwo"));
  EXPECT_EQ(cat.ReadLine(), "one");
  // "two" has no newline, so it waits in the buffer or the pipe. cat ends only when its stdin
  // closes; without this call RestOfOutput would run until the deadline.
  cat.CloseInput();
  EXPECT_EQ(cat.RestOfOutput(), "two");
  EXPECT_EQ(cat.Wait(), 0);
}

}  // namespace
