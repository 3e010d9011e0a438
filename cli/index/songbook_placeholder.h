// Stand-in for the song book page until its own module lands.
#pragma once

#include <span>
#include <string>

namespace lyrscan {

struct SongbookEntry {
  std::string Title, Author, Language;
};

std::string RenderSongbook(std::span<const SongbookEntry> songs);

}  // namespace lyrscan
