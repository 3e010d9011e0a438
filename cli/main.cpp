// lyrscan: prints the title, author, language and lyrics of MIDI karaoke
// files, as text or as one JSON object per file.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/codepage.h"
#include "cli/index/commands.h"
#include "parser/kar_parser.h"

namespace {

using lyrscan::KarInfo;

struct FileResult {
  bool opened = false;
  bool ok = false;
  KarInfo info;
  std::string lyrics;
};

FileResult ReadSong(const std::string& path) {
  FileResult result;
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return result;
  result.opened = true;
  try {
    result.ok = lyrscan::ParseKarFile(&file, result.lyrics, result.info);
  } catch (const lyrscan::Failure&) {
    result.ok = false;
  }
  CloseHandle(file);
  return result;
}

std::string WithoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

nlohmann::ordered_json ToJson(const std::string& path, const FileResult& song, unsigned code_page) {
  const KarInfo& info = song.info;
  nlohmann::ordered_json record;
  record["file"] = path;
  record["ok"] = song.ok;
  record["IsKaraoke"] = info.IsKaraoke;
  record["Language"] = lyrscan::DecodeCodePage(info.Language, code_page);
  record["Title"] = lyrscan::DecodeCodePage(info.Title, code_page);
  record["Author"] = lyrscan::DecodeCodePage(info.Author, code_page);
  record["Charset"] = info.Charset;
  record["MelodyChannel"] = info.MelodyChannel;
  record["MinKey"] = info.MinKey;
  record["MaxKey"] = info.MaxKey;
  record["CommonLowKey"] = info.CommonLowKey;
  record["CommonHighKey"] = info.CommonHighKey;
  record["Lyrics"] = lyrscan::DecodeCodePage(song.lyrics, code_page);
  return record;
}

void PrintText(const std::string& path, const FileResult& song, unsigned code_page, bool first) {
  const KarInfo& info = song.info;
  if (!first) std::cout << '\n';
  std::cout << "== " << path << '\n'
            << "Title:    " << lyrscan::DecodeCodePage(info.Title, code_page) << '\n'
            << "Author:   " << lyrscan::DecodeCodePage(info.Author, code_page) << '\n'
            << "Language: " << lyrscan::DecodeCodePage(info.Language, code_page) << "\n\n"
            << WithoutCarriageReturns(lyrscan::DecodeCodePage(song.lyrics, code_page));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && lyrscan::index::IsCollectionCommand(argv[1])) {
    return lyrscan::index::RunCollectionCommand(argc - 1, argv + 1);
  }
  CLI::App app{"Prints the title, author, language and lyrics of MIDI karaoke files (.kar)."};
  app.set_version_flag("--version", "lyrscan 1.0.0.1");
  bool json = false;
  std::optional<unsigned> code_page;
  std::vector<std::string> paths;
  app.add_flag("--json", json, "Print one JSON object per file and line");
  app.add_option("--codepage", code_page,
                 "Windows code page of the file's text (default: 1251 for Russian songs, else 1252)")
      ->check([](const std::string& value) {
        try {
          return lyrscan::IsKnownCodePage(static_cast<unsigned>(std::stoul(value))) ? std::string{}
                                                                                    : "unknown code page " + value;
        } catch (const std::exception&) {
          return "not a code page number: " + value;
        }
      });
  app.add_option("FILE", paths, "Karaoke files to read")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return error.get_exit_code() == 0 ? 0 : 2;  // --help and --version end well
  }

  int status = 0;
  bool first = true;
  for (const std::string& path : paths) {
    const FileResult song = ReadSong(path);
    if (!song.opened) {
      std::cerr << "lyrscan: " << path << ": Cannot open file\n";
    } else if (!song.info.IsKaraoke) {
      std::cerr << "lyrscan: " << path << ": This file contains no lyrics\n";
    }
    if (!song.info.IsKaraoke) status = 1;
    const unsigned page = code_page ? *code_page : (song.info.Charset == 204 ? 1251u : 1252u);
    if (json) {
      std::cout << ToJson(path, song, page).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    } else if (song.info.IsKaraoke) {
      PrintText(path, song, page, first);
      first = false;
    }
  }
  return status;
}
