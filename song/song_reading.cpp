/*
 * Builds a SongReading from a file's bytes: ParseSongBuffer supplies tags, track names and up to
 * three candidate texts, and ReadSongBytes picks one text by word count, then a title and author.
 * A first track's name stands in for a missing title only if LooksLikeName accepts it.
 * SongNamesFromFileName is a separate fallback that ReadSongBytes does not call. Both trim names
 * with the same helper.
 */
#include "song/song_reading.h"

#include <algorithm>
#include <utility>

namespace lyrscan {

namespace {

// The result is a view into `text`, so it must not outlive it. For " ab " the first and last kept
// positions are 1 and 2, giving a length of 2.
std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Whether laid-out lyrics hold anything but line ends and blanks.
bool HasText(std::string_view lyrics) { return !Trimmed(lyrics).empty(); }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Changes only ASCII A to Z, whatever the locale; bytes from 0x80 up stay as they are.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return lower;
}

}  // namespace

bool LooksLikeName(std::string_view name) {
  name = Trimmed(name);
  if (name.empty()) return false;
  // A name needs a letter, so "12-34" is refused. Bytes from 0x80 up count as letters to let
  // non-ASCII names through; the cast matters because char may be signed.
  if (std::none_of(name.begin(), name.end(),
                   [](char c) { return IsAsciiLetter(c) || static_cast<unsigned char>(c) >= 0x80; })) {
    return false;
  }
  const std::string lower = Lower(name);
  // What sequencers and converters write where no name was given.
  constexpr std::string_view kPlaceholders[] = {"untitled", "track",    "sequence", "tempo", "midi",
                                                "noname",   "new song", "song",     "staff", "system"};
  for (const std::string_view placeholder : kPlaceholders) {
    // Refused only if nothing but numbering follows the placeholder: "Track 01" fails, while
    // "Songbird" passes because "bird" remains after "song".
    if (lower.starts_with(placeholder) &&
        std::all_of(lower.begin() + static_cast<std::ptrdiff_t>(placeholder.size()), lower.end(),
                    [](char c) { return c == ' ' || c == '-' || c == '_' || c == '#' || (c >= '0' && c <= '9'); })) {
      return false;
    }
  }
  // A notice, or a part's name: not the song's title.
  for (const std::string_view notice : {"(c)", "copyright", "www.", "http"}) {
    if (lower.find(notice) != std::string::npos) return false;
  }
  constexpr std::string_view kParts[] = {
      "accordion", "bass",    "bells",  "brass",   "cello",  "choir",      "chords", "clarinet", "drum",    "drums",
      "ensemble",  "flute",   "guitar", "harmony", "harp",   "horn",       "horns",  "karaoke",  "lead",    "lyric",
      "lyrics",    "marimba", "melody", "oboe",    "organ",  "percussion", "piano",  "sax",      "strings", "synth",
      "trombone",  "trumpet", "vibes",  "viola",   "violin", "vocal",      "vocals", "voice",    "words"};
  std::string word;
  // Runs one step past the end so that the last word is tested too. Whole words are compared:
  // "Bass line" is refused, "Bassline" is not.
  for (std::size_t i = 0; i <= lower.size(); ++i) {
    if (i < lower.size() && IsAsciiLetter(lower[i])) {
      word += lower[i];
      continue;
    }
    if (std::find(std::begin(kParts), std::end(kParts), word) != std::end(kParts)) return false;
    word.clear();
  }
  return true;
}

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
  SongParse parse;
  song.Parsed = ParseSongBuffer(bytes, parse);
  // A failed parse leaves everything but Parsed at its default.
  if (!song.Parsed) return song;
  song.Info = std::move(parse.Info);

  // One source: the text events when the karaoke tags lead to a track that
  // holds the words (as many as half those of another source at the least),
  // else the source with the most words.
  const std::size_t text_words = HasText(parse.TextLyrics) ? CountWords(parse.TextLyrics) : 0;
  const std::size_t other_words = parse.OtherTextLyrics.Words;
  const std::size_t lyric_words = parse.LyricLyrics.Words;
  // With 80 words in the largest other source, 40 text words are enough (80 >= 80) but 39 are not
  // (78 < 80). The test for zero keeps a song without words from being marked kText, since 0 >= 0
  // holds.
  if (text_words > 0 && text_words * 2 >= std::max(other_words, lyric_words)) {
    song.Lyrics = std::move(parse.TextLyrics);
    song.From = LyricsFrom::kText;
  } else if (other_words > lyric_words) {
    song.Lyrics = std::move(parse.OtherTextLyrics.Text);
    song.From = LyricsFrom::kText;
  } else if (lyric_words > 0) {
    // Also taken when both remaining sources tie, such as 50 words each.
    song.Lyrics = std::move(parse.LyricLyrics.Text);
    song.From = LyricsFrom::kLyric;
  }

  song.Title = Trimmed(song.Info.Title);
  song.Author = Trimmed(song.Info.Author);
  // A tag of blanks alone has been trimmed to nothing, so it gives way to the track name.
  if (!song.Title.empty()) {
    song.TitleFrom = NameFrom::kTags;
  } else if (!parse.TrackNames.empty() && LooksLikeName(parse.TrackNames.front())) {
    // A first track's name is the sequence's: often the song's title.
    song.Title = Trimmed(parse.TrackNames.front());
    song.TitleFrom = NameFrom::kTrackName;
  }
  if (!song.Author.empty()) song.AuthorFrom = NameFrom::kTags;
  return song;
}

SongNames SongNamesFromFileName(std::string_view stem) {
  SongNames names;
  // The first separator splits: "A - B - C" gives author "A" and title "B - C". If either side is
  // blank the whole stem is the title, so " - B" becomes "- B".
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
