// The plain command: each file read and its record written as soon as it is
// made, as text or JSON.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/output.h"

namespace lyrscan::cli {

struct SongRequest {
  bool json = false;
  std::optional<unsigned> code_page;  // none: 1251 for songs tagged Russian, else 1252
  bool detect_code_page = false;      // --codepage auto
};

// Returns the exit status: 0 when every file gave lyrics, 1 when one did not,
// kWriteFailedStatus when the output failed.
int ReadSongs(const std::vector<std::string>& paths, const SongRequest& request, Output& out);

}  // namespace lyrscan::cli
