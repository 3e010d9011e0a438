/*
 * Finds the corpus songs that tests run over. The folder is read from the environment on each
 * call, and its files are picked by extension and sorted, because directory order is unspecified.
 * Without a corpus the lists come back empty, which lets callers skip.
 */
#include "tests/support/corpus.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <system_error>

namespace lyrscan::testing {

namespace {

bool IsSong(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  // The unsigned parameter matters, as tolower is undefined for negative values.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".kar" || extension == ".mid" || extension == ".midi";
}

}  // namespace

std::optional<std::filesystem::path> CorpusFolder() {
  const char* corpus = std::getenv("LYRSCAN_CORPUS");
  if (corpus == nullptr || *corpus == '\0') return std::nullopt;
  std::error_code error;
  if (!std::filesystem::is_directory(corpus, error)) return std::nullopt;
  return std::filesystem::path(corpus);
}

std::vector<std::filesystem::path> CorpusFiles(std::string_view kind) {
  std::vector<std::filesystem::path> files;
  const std::optional<std::filesystem::path> corpus = CorpusFolder();
  if (!corpus) return files;
  std::error_code error;
  // With the error code, a missing kind folder gives an empty range instead of an exception.
  // Subfolders are not entered.
  for (const auto& entry : std::filesystem::directory_iterator(*corpus / kind, error)) {
    if (entry.is_regular_file(error) && IsSong(entry.path())) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::filesystem::path> CorpusFiles() {
  std::vector<std::filesystem::path> files = CorpusFiles("kar");
  const std::vector<std::filesystem::path> mid = CorpusFiles("mid");
  files.insert(files.end(), mid.begin(), mid.end());
  return files;
}

}  // namespace lyrscan::testing
