// `lyrscan --execm` driven as Recoll drives it: one process, one request
// per file, each answer read back field by field.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/execm.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tools/indexer_songs.h"
#include "tools/midi_builder.h"
#include "tools/song_generator.h"

namespace {

namespace fs = std::filesystem;
using Child = lyrscan::testing::PipedProcess;
using lyrscan::testing::RunToEnd;

using Fields = std::vector<std::pair<std::string, std::string>>;

// The length counts bytes and nothing follows the value, so the next field starts right after it:
// Field("filename", "a.kar") is "filename: 5\na.kar".
std::string Field(std::string_view name, std::string_view value) {
  return std::string(name) + ": " + std::to_string(value.size()) + "\n" + std::string(value);
}

// The added newline is the empty line that ends the request, since the value itself ends without
// one.
std::string FileRequest(const std::string& path) { return Field("filename", path) + "\n"; }

class ExecmFilter {
 public:
  ExecmFilter() : child_({LYRSCAN_BINARY, "--execm"}) {}

  // One answer's fields in order; nullopt when the answer is cut off.
  std::optional<Fields> Answer() {
    // Each field is a header line followed by exactly as many bytes as it announces, so a value
    // may itself hold newlines or text that looks like a header. "Eofnext: 0" splits at the colon
    // into the name and "0", and a read of zero bytes gives the empty value. An empty line where a
    // header is due ends the answer.
    Fields fields;
    for (;;) {
      const std::optional<std::string> line = child_.ReadLine();
      if (!line) return std::nullopt;
      if (line->empty()) return fields;
      const std::size_t colon = line->find(": ");
      if (colon == std::string::npos) return std::nullopt;
      const std::optional<std::string> value = child_.Read(std::stoul(line->substr(colon + 2)));
      if (!value) return std::nullopt;
      fields.emplace_back(line->substr(0, colon), *value);
    }
  }

  std::optional<Fields> Ask(const std::string& request) {
    if (!child_.Write(request)) return std::nullopt;
    return Answer();
  }

  Child& child() { return child_; }

 private:
  Child child_;
};

// Fields is a vector, so comparing with this checks the order of the fields as well as their
// content.
Fields DocumentOf(const std::string& html) { return {{"Document", html}, {"Mimetype", "text/html"}, {"Eofnext", ""}}; }
const Fields kFileError = {{"Fileerror", ""}};
const Fields kNoMoreDocuments = {{"Eofnow", ""}};

class Execm : public ::testing::Test {
 protected:
  void SetUp() override { lyrscan::songs::WriteIndexerSongs(scratch_.string()); }

  std::string Path(const char* name) const { return (scratch_ / name).string(); }

  // What `lyrscan --html` prints for the file: each document must be the same.
  static std::string Html(const std::string& path) {
    const lyrscan::testing::Outcome run = RunToEnd({LYRSCAN_BINARY, "--html", path});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  }

  // Must stay declared before scratch_, whose initializer asks it for the path.
  lyrscan::testing::TempFolder folder_{"lyrscan-execm"};
  fs::path scratch_ = folder_.Path();
};

TEST_F(Execm, ServesEverySongOfARunInOneProcessAndEndsWhenInputCloses) {
  ExecmFilter filter;
  // The first song comes round again at the end, to show that a file is served afresh after others
  // have been handled.
  for (const char* name : {"harbour.kar", "kalinka.kar", "sakura.kar", "instrumental.midi", "harbour.kar"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(filter.Ask(FileRequest(Path(name))), DocumentOf(Html(Path(name))));
  }
  EXPECT_EQ(filter.child().Wait(), 0);
  EXPECT_EQ(filter.child().Errors(), "");
}

TEST_F(Execm, AnswersAFileItCannotReadWithAnErrorAndServesTheNext) {
  const lyrscan::songs::Bytes song = lyrscan::songs::GenerateSong({});
  // Keeps the first half of a valid song, which must still give a document.
  lyrscan::songs::WriteBytes(Path("cut.kar"), lyrscan::songs::Bytes(song.begin(), song.begin() + song.size() / 2));
  lyrscan::songs::WriteBytes(Path("text.kar"), {'n', 'o', 't', ' ', 'M', 'I', 'D', 'I'});
  lyrscan::songs::WriteBytes(Path("vanished.kar"), song);
  fs::remove(Path("vanished.kar"));
  fs::create_directory(Path("folder.kar"));

  const struct {
    std::string request;
    bool document;  // else a file error, with the reason on stderr
    const char* reason;
  } cases[] = {
      {FileRequest(Path("vanished.kar")), false, "vanished.kar: Cannot open file"},
      {FileRequest(Path("text.kar")), false, "text.kar: Not a readable Standard MIDI file"},
      {FileRequest(Path("folder.kar")), false, "folder.kar: Not a regular file"},
      {FileRequest(Path("harbour.kar") + std::string("\0.txt", 5)), false, "harbour.kar\\x00.txt: Cannot open file"},
      {"\n", false, "without a file name"},
      {Field("mimetype", "audio/x-karaoke") + "\n", false, "without a file name"},
      {FileRequest(Path("cut.kar")), true, nullptr},  // the part that is there
  };
  ExecmFilter filter;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.request);
    // The search below starts at this offset, so a reason printed for an earlier case cannot
    // satisfy a later one. Two cases expect the same words, "without a file name".
    const std::size_t errors_before = filter.child().Errors().size();
    const std::optional<Fields> answer = filter.Ask(test.request);
    if (test.document) {
      EXPECT_EQ(answer, DocumentOf(Html(Path("cut.kar"))));
    } else {
      EXPECT_EQ(answer, kFileError);
      // The filter serves on; its reason went to stderr before the answer.
      EXPECT_EQ(filter.Ask(FileRequest(Path("harbour.kar"))), DocumentOf(Html(Path("harbour.kar"))));
      EXPECT_NE(filter.child().Errors().find(test.reason, errors_before), std::string::npos) << filter.child().Errors();
    }
  }
  EXPECT_EQ(filter.child().Wait(), 0);
}

TEST_F(Execm, LivesThroughEveryHostileSongOfARun) {
  ExecmFilter filter;
  for (const lyrscan::songs::NamedSong& song : lyrscan::songs::SeedSongs()) {
    SCOPED_TRACE(song.name);
    // The songs share one path, so each request names the same file with new content.
    const std::string path = Path("hostile.kar");
    lyrscan::songs::WriteBytes(path, song.bytes);
    const std::optional<Fields> answer = filter.Ask(FileRequest(path));
    // Stops at the first missing answer, because the remaining songs go to the same process.
    ASSERT_TRUE(answer) << filter.child().Errors();
    // The --html run, which also expects status 0, happens only when the answer is not a file
    // error.
    EXPECT_TRUE(answer == kFileError || answer == DocumentOf(Html(path)));
  }
  EXPECT_EQ(filter.child().Wait(), 0);
}

// All cases go to one process in this order, so a request whose bytes were not fully consumed
// would spoil the answers after it.
TEST_F(Execm, FollowsTheFramingOfRequests) {
  const std::string song = Path("kalinka.kar");
  const struct {
    const char* what;
    std::string request;
    Fields answer;
  } cases[] = {
      {"the next document of the same file", Field("filename", "") + "\n", kNoMoreDocuments},
      {"fields beside the file name",
       Field("ipath", "") + Field("filename", song) + Field("mimetype", "audio/x-karaoke") + "\n",
       DocumentOf(Html(song))},
      {"a field line without its colon, CR LF line ends",
       "filename " + std::to_string(song.size()) + "\r\n" + song + "\r\n", DocumentOf(Html(song))},
      {"a field too long to keep, read past",
       Field("ipath", std::string(lyrscan::cli::kMaxExecmField + 1, 'x')) + Field("filename", song) + "\n", kFileError},
      {"the same file again after it", FileRequest(song), DocumentOf(Html(song))},
  };
  ExecmFilter filter;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(filter.Ask(test.request), test.answer);
  }
  EXPECT_EQ(filter.child().Wait(), 0);
}

TEST_F(Execm, StopsWithAnErrorAtInputItCannotFollow) {
  const struct {
    const char* what;
    std::string input;
    const char* reason;
  } cases[] = {
      {"input closed inside a field line", "filena", "cut off"},
      {"input closed inside a value", "filename: 40\n/tmp/", "cut off"},
      {"input closed before the empty line", Field("filename", Path("harbour.kar")), "cut off"},
      {"a length no file name has, then the end", "filename: 999999999999999999\n", "cut off"},
      {"a length that is not a number", "filename: twelve\n", "not a field line"},
      {"a negative length", "filename: -1\n", "not a field line"},
      {"a line without a length", "filename\n", "not a field line"},
      {"a field line without end", std::string(4 << 20, 'f'), "longer than"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    // Each case needs its own process, since the broken input ends it with status 1. The good
    // request before it shows that the filter was serving until then.
    ExecmFilter filter;
    EXPECT_EQ(filter.Ask(FileRequest(Path("harbour.kar"))), DocumentOf(Html(Path("harbour.kar"))));
    filter.child().Write(test.input);  // may fail once the filter has stopped reading
    EXPECT_EQ(filter.child().Wait(), 1);
    EXPECT_EQ(filter.child().RestOfOutput(), "") << "no answer to a broken request";
    EXPECT_NE(filter.child().Errors().find(test.reason), std::string::npos) << filter.child().Errors();
  }
}

TEST_F(Execm, ReportsAnAnswerItCannotWrite) {
  const std::string song = Path("harbour.kar");
  const struct {
    const char* form;
    std::string command;
  } cases[] = {
      {"--html", "exec \"$0\" --html \"$1\" >/dev/full"},
      {"--execm", "printf 'filename: %d\\n%s\\n' ${#1} \"$1\" | exec \"$0\" --execm >/dev/full"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.form);
    const lyrscan::testing::Outcome run = RunToEnd({"/bin/sh", "-c", test.command, LYRSCAN_BINARY, song});
    EXPECT_EQ(run.status, lyrscan::cli::kWriteFailedStatus);
    EXPECT_NE(run.err.find("cannot write output"), std::string::npos) << run.err;
  }
}

}  // namespace
