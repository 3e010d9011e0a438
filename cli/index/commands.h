// The collection commands of lyrscan: index, search and songbook.
#pragma once

#include <string_view>

namespace lyrscan::index {

// True for "index", "search" and "songbook".
bool IsCollectionCommand(std::string_view name);

// Runs the command named by argv[0] with the arguments after it; returns the
// exit status: 0 done (search: something found), 1 a failure (search:
// nothing found), 2 a usage error or a malformed query, 3 output that could
// not be written.
int RunCollectionCommand(int argc, char** argv);

}  // namespace lyrscan::index
