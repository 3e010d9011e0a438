// The bodies of the collection commands: index, search and songbook. The
// command line is read by the front (cli/front/); each body reports its
// failures on stderr and returns the exit status: 0 done (search: something
// found), 1 a failure (search: nothing found), 2 a malformed query, 3 output
// that could not be written.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "cli/index/indexer.h"
#include "cli/index/search.h"

namespace lyrscan::index {

// `database`: --db, or none for the default index. With no roots in
// `options`, the folders the index holds are read again.
int IndexCommand(const std::optional<std::string>& database, IndexOptions options);

int SearchCommand(const std::optional<std::string>& database, const std::string& query, const SearchOptions& options,
                  bool json, bool color);

// `output`: -o, or none for stdout.
int SongbookCommand(const std::optional<std::string>& database, const std::optional<std::string>& output);

}  // namespace lyrscan::index
