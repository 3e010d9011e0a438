/*
 * Takes a file the walk found through a row of checks, each of which may end the work early: size,
 * reading, format, words, and last the decoding of its text. The record's opened flag separates
 * files to try again, where it stays false, from those whose content was judged, even when that
 * was not MIDI.
 */
#include "cli/index/song_reader.h"

#include <new>

#include "song/decoded_song.h"
#include "song/song_file.h"
#include "text/utf8.h"

namespace lyrscan::index {

SongRecord ReadSong(const FoundFile& file, std::uint64_t max_size) {
  SongRecord record;
  record.path = file.path;
  record.size = file.size;
  record.mtime_ns = file.mtime_ns;
  // Not opened, no regular file (any more), too large or out of memory:
  // nothing to remember, so the next run tries again.
  if (file.size < 0 || static_cast<std::uint64_t>(file.size) > max_size) {
    record.problem = SongRecord::Problem::kTooLarge;  // refused on the walk's size, never opened
    return record;
  }
  const SongFile song = ReadSongFile(file.path, max_size);
  switch (song.Status) {
    case SongStatus::kTooLarge: record.problem = SongRecord::Problem::kTooLarge; return record;
    case SongStatus::kNoMemory: record.problem = SongRecord::Problem::kNoMemory; return record;
    case SongStatus::kCannotOpen:
    case SongStatus::kNotRegular: record.problem = SongRecord::Problem::kCannotOpen; return record;
    case SongStatus::kRead:
    case SongStatus::kNotMidi: break;
  }
  record.opened = true;
  // The state keeps its default, kUnreadable, but with opened set the record is one to store.
  if (song.Status == SongStatus::kNotMidi) return record;
  // A file marked as karaoke goes on even when it has no words.
  if (!song.Song.HasWords() && !song.Song.Info.IsKaraoke) {
    record.state = SongState::kNoLyrics;
    return record;
  }
  try {
    const DecodedSong decoded = DecodeSong(song.Song, {CodePageChoice::Rule::kDetect}, file.path);
    record.code_page = decoded.CodePage;
    record.title = CleanText(decoded.Title);
    record.author = CleanText(decoded.Author);
    record.language = CleanText(decoded.Language);
    record.lyrics = CleanText(decoded.Lyrics);
  } catch (const std::bad_alloc&) {
    // Starting afresh takes back opened and any text already filled in, so the file counts as not
    // read.
    record = SongRecord{};
    record.path = file.path;
    record.problem = SongRecord::Problem::kNoMemory;
    return record;
  }
  record.state = SongState::kKaraoke;
  // SongbookEntries prints the common range only when this channel is 0 or more.
  record.melody_channel = song.Song.Info.MelodyChannel;
  record.min_key = song.Song.Info.MinKey;
  record.max_key = song.Song.Info.MaxKey;
  record.common_low_key = song.Song.Info.CommonLowKey;
  record.common_high_key = song.Song.Info.CommonHighKey;
  return record;
}

}  // namespace lyrscan::index
