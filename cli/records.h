// The command's records of songs: text for a person, one JSON object per
// line, and the plug-in's own view of a file (--as-plugin), all made from the
// one decoded song; the HTML and execm forms are in html_output.h and
// execm.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/output.h"
#include "song/decoded_song.h"
#include "song/song_file.h"
#include "text/codepage.h"

namespace lyrscan::cli {

enum class RecordForm { kText, kJson };

// The JSON keys: the style every command shares (path, title, is_karaoke,
// as search --json has them), or the first form's (file, Title, IsKaraoke), for
// the scripts written for it.
enum class JsonKeys { kShared, kLegacy };

struct RecordOptions {
  RecordForm form = RecordForm::kText;
  CodePageChoice code_page;  // the plain command reads by language
  // Print what lyrscan.dll's request reads: the karaoke tags' raw fields and
  // the text events' lyrics, a file without tags refused.
  bool as_plugin = false;
  std::uint64_t max_file_size = kDefaultMaxFileSize;  // larger files are "File too large", unread
  JsonKeys json_keys = JsonKeys::kShared;
};

// The header and the lyrics, one line each as laid out, with every control
// character escaped so a song cannot drive the terminal. `first` leaves out
// the blank line that parts records.
std::string TextRecord(const std::string& path, const DecodedSong& song, bool first);

// One JSON object and a line break. `song` is nullptr for a file that could
// not be read; `parsed` is whether it was a Standard MIDI file.
std::string JsonRecord(const std::string& path, bool parsed, const DecodedSong* song,
                       JsonKeys keys = JsonKeys::kShared);

// Reads each file and writes its record as soon as it is made; a file that
// cannot be read, or has no words, is named on stderr with the reason. The
// exit status: 0 when every file gave words, 1 when one did not,
// kWriteFailedStatus when the output failed.
int PrintSongs(const std::vector<std::string>& paths, const RecordOptions& options, Output& out);

}  // namespace lyrscan::cli
