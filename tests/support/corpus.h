// The corpus of real songs a run names in LYRSCAN_CORPUS: the songs in its
// kar/ and mid/ folders, read the same way by the tests under Wine.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace lyrscan::testing {

// The corpus folder; nullopt when LYRSCAN_CORPUS is unset, empty or names no
// folder, so a corpus check skips.
std::optional<std::filesystem::path> CorpusFolder();

// The songs (.kar, .mid, .midi in any case) of the corpus's folder `kind`
// ("kar" or "mid"), sorted; none without a corpus.
std::vector<std::filesystem::path> CorpusFiles(std::string_view kind);
// Those of kar/, then those of mid/.
std::vector<std::filesystem::path> CorpusFiles();

}  // namespace lyrscan::testing
