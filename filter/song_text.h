// A karaoke song as Windows Search's classes hand it out: read whole into
// memory from a stream or a file, parsed, and its texts widened to UTF-16.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "song/song_reading.h"

namespace lyrscan {

struct SongText {
  std::wstring title;
  std::wstring author;
  std::wstring language;         // the language tag as the song gives it ("ENG")
  std::wstring lyrics;           // lines ended by CR LF
  LCID locale = LOCALE_NEUTRAL;  // of its code page: Russian for 1251, Japanese for 932
};

// No karaoke file comes near this; a larger input is refused once this much
// of it is read (a file's size refuses it unread) rather than held whole.
inline constexpr std::size_t kMaxSongBytes = 64u << 20;
inline constexpr HRESULT kSongTooLarge = static_cast<HRESULT>(0x800700DFu);  // ERROR_FILE_TOO_LARGE

// Everything from the stream's position to its end, however the stream
// splits it into reads and whatever size it states. Fails with the stream's
// error, or kSongTooLarge past kMaxSongBytes, leaving `bytes` empty.
HRESULT ReadStreamBytes(IStream* stream, std::vector<std::uint8_t>& bytes);
// The whole file, shared for reading with any other reader or writer.
HRESULT ReadFileBytes(const wchar_t* path, std::vector<std::uint8_t>& bytes);

// The song as the one song-reading path gives it (song/song_reading.h),
// widened. FILTER_E_UNKNOWNFORMAT when the bytes are not a Standard MIDI
// File. A MIDI file without lyrics gives empty lyrics. Throws Failure when memory runs out.
// With the path of the file the bytes came from, a song without a title takes
// its title (and author, when it has none) from the file's name.
HRESULT DecodeSong(std::span<const std::uint8_t> bytes, SongText& song, std::wstring_view path = {});

// The code page of a song's narrow texts, as the command's --codepage auto
// finds it: Windows-1251 for a song tagged Russian; 1252 for plain ASCII;
// UTF-8 when its title, author and lyrics are valid UTF-8; else what uchardet
// finds among 1250-1258 and 932 where that changes a character, and 1252
// when it is unsure. Throws std::bad_alloc when memory runs out.
UINT SongCodePage(const KarInfo& info, std::string_view lyrics);
// Throws Failure when the text cannot be converted.
std::wstring Widen(UINT code_page, std::string_view text);

}  // namespace lyrscan
