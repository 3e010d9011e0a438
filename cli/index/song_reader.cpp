#include "cli/index/song_reader.h"

#include <new>

#include "cli/song_file.h"
#include "text/codepage.h"

namespace lyrscan::index {

namespace {

void AppendCodePoint(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string CleanText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      if (lead == '\r') {
      } else if (lead < 0x20 && lead != '\n' && lead != '\t') {
        out += ' ';
      } else if (lead == 0x7F) {
        out += ' ';
      } else {
        out += static_cast<char>(lead);
      }
      ++i;
      continue;
    }
    const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    char32_t code = lead & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
    bool valid = length > 0 && lead <= 0xF4 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && code >= kSmallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (!valid) {
      AppendCodePoint(out, 0xFFFD);
      ++i;
      continue;
    }
    if (code >= 0x80 && code <= 0x9F) {
      out += ' ';  // C1 controls
    } else {
      out.append(text.substr(i, static_cast<std::size_t>(length)));
    }
    i += static_cast<std::size_t>(length);
  }
  return out;
}

SongRecord ReadSong(const FoundFile& file) {
  SongRecord record;
  record.path = file.path;
  record.size = file.size;
  record.mtime_ns = file.mtime_ns;
  cli::Song song = cli::ReadSong(file.path);
  // Not opened, no regular file (any more), or out of memory: nothing to
  // remember, so the next run tries again.
  if (song.status != cli::SongStatus::kRead) return record;
  record.opened = true;
  if (!song.parsed) return record;
  if (!song.info.IsKaraoke) {
    record.state = SongState::kNoLyrics;
    return record;
  }
  try {
    record.code_page = DetectCodePage(song.info, song.lyrics);
    record.title = CleanText(DecodeCodePage(song.info.Title, record.code_page));
    record.author = CleanText(DecodeCodePage(song.info.Author, record.code_page));
    record.language = CleanText(DecodeCodePage(song.info.Language, record.code_page));
    record.lyrics = CleanText(DecodeCodePage(song.lyrics, record.code_page));
  } catch (const std::bad_alloc&) {
    record = SongRecord{};
    record.path = file.path;
    return record;
  }
  record.state = SongState::kKaraoke;
  record.melody_channel = song.info.MelodyChannel;
  record.min_key = song.info.MinKey;
  record.max_key = song.info.MaxKey;
  record.common_low_key = song.info.CommonLowKey;
  record.common_high_key = song.info.CommonHighKey;
  return record;
}

}  // namespace lyrscan::index
