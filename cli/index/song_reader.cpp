#include "cli/index/song_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "cli/index/text.h"
#include "parser/kar_parser.h"

namespace lyrscan::index {

namespace {

// Karaoke files are kilobytes; a "song" this large is no song, and fifteen
// of them read at once must not exhaust memory.
constexpr std::int64_t kLargestSong = 64 << 20;

class FileDescriptor {
 public:
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~FileDescriptor() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

bool ReadAll(int descriptor, std::vector<unsigned char>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = read(descriptor, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;  // shorter than it was: parse what is there
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return true;
}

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

SongRecord ReadSong(const std::string& path) {
  SongRecord record;
  record.path = path;
  try {
    // O_NONBLOCK: a FIFO put in the file's place must not stall a worker.
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) return record;
    struct stat status {};
    if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return record;
    record.opened = true;
    record.size = static_cast<std::int64_t>(status.st_size);
    record.mtime_ns = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    if (record.size > kLargestSong) return record;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(record.size));
    if (!ReadAll(file.get(), bytes)) return record;

    KarInfo info;
    std::string lyrics;
    HANDLE memory = CreateMemoryFile(bytes.data(), bytes.size());
    if (memory == INVALID_HANDLE_VALUE) return record;
    bool parsed = false;
    try {
      parsed = ParseKarFile(&memory, lyrics, info);
    } catch (...) {
      CloseHandle(memory);
      throw;
    }
    CloseHandle(memory);
    if (!parsed) return record;
    if (!info.IsKaraoke) {
      record.state = SongState::kNoLyrics;
      return record;
    }
    record.state = SongState::kKaraoke;
    record.code_page = ChooseCodePage(info, lyrics);
    record.title = CleanText(Decode(info.Title, record.code_page));
    record.author = CleanText(Decode(info.Author, record.code_page));
    record.language = CleanText(Decode(info.Language, record.code_page));
    record.lyrics = CleanText(Decode(lyrics, record.code_page));
    record.melody_channel = info.MelodyChannel;
    record.min_key = info.MinKey;
    record.max_key = info.MaxKey;
    record.common_low_key = info.CommonLowKey;
    record.common_high_key = info.CommonHighKey;
  } catch (...) {
    // Out of memory or a parser failure: this file is unreadable, the run goes on.
    record.state = SongState::kUnreadable;
    record.title.clear();
    record.author.clear();
    record.language.clear();
    record.lyrics.clear();
  }
  return record;
}

}  // namespace lyrscan::index
