#include "song/song_reading.h"

#include <utility>

namespace lyrscan {

namespace {

std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Whether laid-out lyrics hold anything but line ends and blanks.
bool HasText(std::string_view lyrics) { return !Trimmed(lyrics).empty(); }

}  // namespace

std::string_view LyricsFromName(LyricsFrom from) {
  switch (from) {
    case LyricsFrom::kText: return "text";
    case LyricsFrom::kLyric: return "lyric";
    case LyricsFrom::kNone: break;
  }
  return "";
}

SongReading ReadSongBytes(std::span<const std::uint8_t> bytes) {
  SongReading song;
  std::string lyrics;
  song.Parsed = ParseKarBuffer(bytes, lyrics, song.Info);
  if (!song.Parsed) return song;
  if (HasText(lyrics)) {
    song.Lyrics = std::move(lyrics);
    song.From = LyricsFrom::kText;
  }
  song.Title = Trimmed(song.Info.Title);
  song.Author = Trimmed(song.Info.Author);
  if (!song.Title.empty()) song.TitleFrom = NameFrom::kTags;
  if (!song.Author.empty()) song.AuthorFrom = NameFrom::kTags;
  return song;
}

SongNames SongNamesFromFileName(std::string_view stem) {
  SongNames names;
  const std::size_t dash = stem.find(" - ");
  if (dash != std::string_view::npos && !Trimmed(stem.substr(0, dash)).empty() &&
      !Trimmed(stem.substr(dash + 3)).empty()) {
    names.Author = Trimmed(stem.substr(0, dash));
    names.Title = Trimmed(stem.substr(dash + 3));
  } else {
    names.Title = Trimmed(stem);
  }
  return names;
}

}  // namespace lyrscan
