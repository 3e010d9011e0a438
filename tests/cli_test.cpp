// The lyrscan command, run as a user runs it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/midi_builder.h"
#include "tools/song_generator.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;  // keeps the keys in the order printed

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<json> records;  // one per line of --json output
};

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Slurp(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

class Command : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = fs::temp_directory_path() / ("lyrscan-cli-" + std::to_string(getpid()));
    fs::create_directories(scratch_);
  }
  void TearDown() override { fs::remove_all(scratch_); }

  Outcome Lyrscan(const std::vector<std::string>& arguments) {
    std::string command = Quote(LYRSCAN_BINARY);
    for (const std::string& argument : arguments) command += " " + Quote(argument);
    command += " >" + Quote((scratch_ / "out").string()) + " 2>" + Quote((scratch_ / "err").string());
    Outcome run;
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    run.out = Slurp(scratch_ / "out");
    run.err = Slurp(scratch_ / "err");
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line[0] == '{') run.records.push_back(json::parse(line));
    }
    return run;
  }

  std::string Write(const char* name, const lyrscan::songs::Bytes& bytes) {
    const std::string path = (scratch_ / name).string();
    lyrscan::songs::WriteBytes(path, bytes);
    return path;
  }

  static std::string Demo(const char* name) { return std::string(LYRSCAN_DEMO_DIR) + "/" + name; }

  fs::path scratch_;
};

TEST_F(Command, PrintsOneJsonRecordPerFileWithItsKeysInOrder) {
  const Outcome run = Lyrscan({"--json", Demo("twinkle.kar"), Demo("vo-pole-beryoza.kar")});
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.records.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& item : run.records[0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"file", "ok", "IsKaraoke", "Language", "Title", "Author", "Charset", "Codepage",
                                      "MelodyChannel", "MinKey", "MaxKey", "CommonLowKey", "CommonHighKey", "Lyrics"}));
  const json& twinkle = run.records[0];
  EXPECT_EQ(twinkle["file"], Demo("twinkle.kar"));
  EXPECT_EQ(twinkle["ok"], true);
  EXPECT_EQ(twinkle["Title"], "Twinkle, Twinkle, Little Star");
  EXPECT_EQ(twinkle["Author"], "Jane Taylor");
  EXPECT_EQ(twinkle["Language"], "ENG");
  EXPECT_EQ(twinkle["Charset"], 1);
  EXPECT_EQ(twinkle["MelodyChannel"], 0);
  EXPECT_EQ(twinkle["MinKey"], 60);
  EXPECT_EQ(twinkle["MaxKey"], 69);
  EXPECT_TRUE(twinkle["Lyrics"].get<std::string>().starts_with("Twinkle, twinkle, little star, \r\nHow I wonder"));

  const json& russian = run.records[1];
  EXPECT_EQ(russian["Charset"], 204);
  EXPECT_EQ(russian["Language"], "RUS");
  EXPECT_EQ(russian["Title"], "Во поле берёза стояла") << "decoded from code page 1251";
  EXPECT_TRUE(russian["Lyrics"].get<std::string>().starts_with("Во поле берёза стояла, \r\n"));
}

TEST_F(Command, ACodePageGivenOverridesTheSongsOwn) {
  const Outcome run = Lyrscan({"--json", "--codepage", "1252", Demo("vo-pole-beryoza.kar")});
  ASSERT_EQ(run.records.size(), 1u);
  EXPECT_EQ(run.records[0]["Title"], "Âî ïîëå áåð¸çà ñòîÿëà");
}

TEST_F(Command, BytesTheCodePageLeavesUndefinedKeepTheirValue) {
  lyrscan::songs::MidiBuilder midi;
  midi.AddTrack().Text(0, "@T\x81\x8D\x80");
  const Outcome run = Lyrscan({"--json", Write("undefined.kar", midi.Build())});
  ASSERT_EQ(run.records.size(), 1u);
  EXPECT_EQ(run.records[0]["Title"], "\u0081\u008D\u20AC");
}

TEST_F(Command, ReportsFilesItCannotUse) {
  lyrscan::songs::SongShape plain;
  plain.karaoke = false;
  const std::string plain_path = Write("plain.mid", lyrscan::songs::GenerateSong(plain));
  const std::string text_path = (scratch_ / "notes.txt").string();
  std::ofstream(text_path) << "not a song\n";
  const std::string missing = (scratch_ / "missing.kar").string();

  const Outcome run = Lyrscan({"--json", missing, plain_path, text_path, Demo("twinkle.kar")});
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.records.size(), 4u) << "every file gets its record";
  EXPECT_NE(run.err.find(missing + ": Cannot open file"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(plain_path + ": This file contains no lyrics"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(text_path + ": This file contains no lyrics"), std::string::npos) << run.err;
  struct Expected {
    bool ok;
    bool karaoke;
  };
  const Expected expected[] = {{false, false}, {true, false}, {false, false}, {true, true}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(run.records[i]["ok"], expected[i].ok) << i;
    EXPECT_EQ(run.records[i]["IsKaraoke"], expected[i].karaoke) << i;
  }
}

TEST_F(Command, PrintsTextByDefault) {
  const Outcome run = Lyrscan({Demo("amazing-grace.kar")});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.starts_with("== " + Demo("amazing-grace.kar") +
                                  "\nTitle:    Amazing Grace\nAuthor:   John Newton\nLanguage: ENG\n\n"
                                  "Amazing grace! How sweet the sound \n"))
      << run.out;
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
}

TEST_F(Command, UsageErrorsHelpAndVersion) {
  EXPECT_EQ(Lyrscan({}).status, 2);
  EXPECT_EQ(Lyrscan({"--codepage", "99999", Demo("twinkle.kar")}).status, 2);
  EXPECT_EQ(Lyrscan({"--bogus", Demo("twinkle.kar")}).status, 2);
  const Outcome help = Lyrscan({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--json"), std::string::npos);
  const Outcome version = Lyrscan({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_NE(version.out.find("1.0.0.1"), std::string::npos);
}

// Real songs from a corpus folder, when one is given: every file gives a
// parse result, nothing crashes.
TEST_F(Command, ReadsEveryFileOfTheCorpus) {
  const char* corpus = std::getenv("LYRSCAN_CORPUS");
  if (corpus == nullptr || !fs::is_directory(corpus)) GTEST_SKIP() << "LYRSCAN_CORPUS is not set";
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    const std::string extension = entry.path().extension().string();
    if (entry.is_regular_file() && (extension == ".kar" || extension == ".mid")) files.push_back(entry.path().string());
  }
  ASSERT_FALSE(files.empty());
  std::vector<std::string> arguments = {"--json"};
  arguments.insert(arguments.end(), files.begin(), files.end());
  const Outcome run = Lyrscan(arguments);
  EXPECT_TRUE(run.status == 0 || run.status == 1) << "status " << run.status << "\n" << run.err;
  ASSERT_EQ(run.records.size(), files.size());
  int karaoke = 0;
  for (const json& record : run.records) {
    EXPECT_EQ(record["ok"], true) << record["file"];
    karaoke += record["IsKaraoke"].get<bool>() ? 1 : 0;
  }
  std::cout << karaoke << " of " << files.size() << " corpus files are karaoke\n";
}

}  // namespace
