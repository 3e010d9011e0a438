// `lyrscan songbook`: the index's karaoke songs as one page.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "cli/songbook.h"

namespace lyrscan::index {

// Every karaoke song of the index, by author then title, compared as the
// search compares words (case, diacritics and "ё" folded); songs without an
// author come last.
std::vector<SongbookEntry> SongbookEntries(sqlite3* connection);

}  // namespace lyrscan::index
