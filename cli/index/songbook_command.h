// `lyrscan songbook`: the index's karaoke songs as one page.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include "cli/songbook.h"

namespace lyrscan::index {

// Every karaoke song of the index, by author then title, compared as the
// search compares words (case, diacritics and "ё" folded); songs without an
// author come last.
std::vector<SongbookEntry> SongbookEntries(sqlite3* connection);

// Writes the page to `path` as a careful user expects: a new or replaceable
// regular file gets a whole new file renamed over it (its mode and owner
// kept), so a reader never sees half a page; a link's target is written, not
// the link; a file with other hard links, or one whose folder we may not
// write, is written in place; a pipe or a character device (/dev/stdout,
// /dev/null) is written through. A folder, block device or socket is
// refused. Throws CommandError naming the real cause.
void WriteSongbookFile(const std::filesystem::path& path, std::string_view page);

}  // namespace lyrscan::index
