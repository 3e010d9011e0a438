// The HTML document a song becomes for the indexers, built directly and as
// `lyrscan --html` prints it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/html_output.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tools/indexer_songs.h"
#include "tools/midi_builder.h"

namespace {

namespace fs = std::filesystem;
using lyrscan::cli::HtmlSongText;
using lyrscan::cli::SongHtml;
using lyrscan::testing::RunToEnd;

// The character set is declared ahead of the title, so a reader knows the encoding before it meets
// any song text. Comparisons are exact, down to the line ends.
constexpr const char* kHead =
    "<!DOCTYPE html>\n<html>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html;charset=UTF-8\">\n";

// Both parts go in verbatim, so callers pass text that is already escaped and carries its own line
// ends. Two empty strings give the page expected for a song without words or tags.
std::string Document(const std::string& head, const std::string& body) {
  return kHead + head + "</head>\n<body>\n" + body + "</body>\n</html>\n";
}

TEST(SongHtml, WritesTheHeadFieldsThereAreAndABreakAtEveryLineEnd) {
  const struct {
    const char* what;
    // Filled in the order title, author, language, lyrics; an empty field leaves its element out
    // of the expected head.
    HtmlSongText song;
    // CR LF makes one break, and so does a lone CR or LF: "three\r\n\nfour" gives a break after
    // three, a break on a line of its own, then four without one. "A\x01" and "B" are separate
    // literals because \x01B would be read as a single hex escape.
    std::string expected;
  } cases[] = {
      {"a whole song",
       {"Amazing Grace", "John Newton", "ENG", "Amazing grace!\r\nHow sweet\r\n\r\n"},
       Document("<title>Amazing Grace</title>\n<meta name=\"author\" content=\"John Newton\">\n"
                "<meta name=\"language\" content=\"ENG\">\n",
                "Amazing grace!<br>\nHow sweet<br>\n<br>\n")},
      {"no lyrics, no fields", {}, Document("", "")},
      {"only an author", {"", "Anon", "", ""}, Document("<meta name=\"author\" content=\"Anon\">\n", "")},
      {"lone CR and LF, a last line without end",
       {"", "", "", "one\rtwo\nthree\r\n\nfour"},
       Document("", "one<br>\ntwo<br>\nthree<br>\n<br>\nfour\n")},
      {"markup in every text",
       {"Rock & <Roll>", "\"Big\" Joe's <b>", "EN\"G", "<script>alert('x')</script> & more\r\n"},
       Document("<title>Rock &amp; &lt;Roll&gt;</title>\n"
                "<meta name=\"author\" content=\"&quot;Big&quot; Joe&#39;s &lt;b&gt;\">\n"
                "<meta name=\"language\" content=\"EN&quot;G\">\n",
                "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; more<br>\n")},
      {"control characters, a tab kept",
       {"A\x01"
        "B",
        "", "", "x\ty\x1b[31mz\x7f\r\n"},
       Document("<title>A B</title>\n", "x\ty [31mz <br>\n")},
      {"a title whose end could close the element",
       {"</title><body>", "", "", ""},
       Document("<title>&lt;/title&gt;&lt;body&gt;</title>\n", "")},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(SongHtml(test.song), test.expected) << test.what;
  }
}

class HtmlCommand : public ::testing::Test {
 protected:
  // GoogleTest calls this on a new fixture before each test, so the songs exist before a test adds
  // files of its own.
  void SetUp() override { lyrscan::songs::WriteIndexerSongs(scratch_.string()); }

  std::string Path(const char* name) const { return (scratch_ / name).string(); }

  lyrscan::testing::TempFolder folder_{"lyrscan-html"};
  // Must stay below folder_: members are initialised in declaration order, and this one takes its
  // value from folder_.
  fs::path scratch_ = folder_.Path();
};

TEST_F(HtmlCommand, PrintsEachSongInUtf8WhateverItsCodePage) {
  const struct {
    const char* file;
    const char* head;
    const char* first_line;
  } cases[] = {
      {"harbour.kar",
       "<title>Lighthouse Serenade</title>\n<meta name=\"author\" content=\"Hélène Marchand\">\n"
       "<meta name=\"language\" content=\"ENG\">\n",
       "The harbour lights are shining bright, <br>\n"},
      {"kalinka.kar",
       "<title>Калинка</title>\n<meta name=\"author\" content=\"Иван Ларионов\">\n"
       "<meta name=\"language\" content=\"RUS\">\n",
       "Калинка, калинка, калинка моя! <br>\n"},
      {"sakura.kar",
       "<title>さくら さくら</title>\n<meta name=\"author\" content=\"日本古謡\">\n"
       "<meta name=\"language\" content=\"JPN\">\n",
       "さくら さくら やよい の 空 は <br>\n"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.file);
    const lyrscan::testing::Outcome run = RunToEnd({LYRSCAN_BINARY, "--html", Path(test.file)});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // With start position 0, rfind matches at the very beginning or not at all, which makes this a
    // prefix check. Lyrics after the first line are not compared.
    EXPECT_EQ(run.out.rfind(std::string(kHead) + test.head + "</head>\n<body>\n" + test.first_line, 0), 0u) << run.out;
  }
}

TEST_F(HtmlCommand, FailsOnlyForAFileItCannotRead) {
  // Eight bytes shaped like the start of a MIDI header, but with MThx where the standard has MThd.
  lyrscan::songs::WriteBytes(Path("notes.kar"), {'M', 'T', 'h', 'x', 0, 0, 0, 6});
  fs::create_directory(Path("folder.mid"));
  const struct {
    std::vector<std::string> arguments;
    // 0 when a page was printed, even one without words; 1 when the file could not be read; 2 when
    // the arguments were refused.
    int status;
    std::string out;
    const char* error;  // found in stderr
  } cases[] = {
      {{"--html", Path("instrumental.midi")}, 0, Document("", ""), ""},
      {{"--html", Path("missing.kar")}, 1, "", "missing.kar: Cannot open file"},
      {{"--html", Path("notes.kar")}, 1, "", "notes.kar: Not a readable Standard MIDI file"},
      {{"--html", Path("folder.mid")}, 1, "", "folder.mid: Not a regular file"},
      {{"--html", Path("harbour.kar"), Path("kalinka.kar")}, 2, "", "one FILE"},
      {{"--html"}, 2, "", "FILE is required"},
      {{"--execm", Path("harbour.kar")}, 2, "", "stdin"},
      {{"--html", "--json", Path("harbour.kar")}, 2, "", "excludes"},
      {{"--html", "--codepage", "1251", Path("kalinka.kar")}, 2, "", "excludes"},
  };
  for (const auto& test : cases) {
    std::vector<std::string> arguments{LYRSCAN_BINARY};
    arguments.insert(arguments.end(), test.arguments.begin(), test.arguments.end());
    SCOPED_TRACE(arguments.back());
    const lyrscan::testing::Outcome run = RunToEnd(arguments);
    EXPECT_EQ(run.status, test.status);
    EXPECT_EQ(run.out, test.out);
    EXPECT_NE(run.err.find(test.error), std::string::npos) << run.err;
    // An empty error string is found in any output, so the search above proves nothing for a
    // successful run; stderr needs its own comparison.
    if (test.status == 0) {
      EXPECT_EQ(run.err, "");
    }
  }
}

}  // namespace
