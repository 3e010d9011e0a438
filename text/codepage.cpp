#include "text/codepage.h"

#include <iconv.h>
#include <uchardet/uchardet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

#include "text/utf8.h"

namespace lyrscan {

namespace {

constexpr auto kKnownCodePages = std::to_array<unsigned>({
    437,   737,   775,   850,   852,   855,   857,   858,   860,   861,           862,   863,
    864,   865,   866,   869,   874,   932,   936,   949,   950,   1250,          1251,  1252,
    1253,  1254,  1255,  1256,  1257,  1258,  1361,  20127, 20866, 21866,         28591, 28592,
    28593, 28594, 28595, 28596, 28597, 28598, 28599, 28603, 28605, kUtf8CodePage,
});

std::string IconvName(unsigned code_page) {
  switch (code_page) {
    case kUtf8CodePage: return "UTF-8";
    case 20127: return "ASCII";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    default:
      if (code_page >= 28591 && code_page <= 28605) return "ISO-8859-" + std::to_string(code_page - 28590);
      return "CP" + std::to_string(code_page);
  }
}

class Converter {
 public:
  Converter(const std::string& to, const std::string& from) : handle_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (valid()) iconv_close(handle_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much as it can and hands each piece of output to `sink`;
  // returns false at a byte it cannot convert, with `input` left pointing at
  // it. Either way the conversion state is flushed, so a character held back
  // to see whether an accent follows (1255, 1258) is never lost.
  template <typename Sink>
  bool Convert(std::string_view& input, Sink&& sink) {
    char buffer[4096];
    bool converted = true;
    while (!input.empty()) {
      char* in = const_cast<char*>(input.data());
      std::size_t in_left = input.size();
      char* out = buffer;
      std::size_t out_left = sizeof buffer;
      const std::size_t done = iconv(handle_, &in, &in_left, &out, &out_left);
      const int error = errno;
      sink(std::string_view(buffer, static_cast<std::size_t>(out - buffer)));
      input.remove_prefix(input.size() - in_left);
      if (done == static_cast<std::size_t>(-1) && error != E2BIG) {
        converted = false;
        break;
      }
    }
    char* out = buffer;
    std::size_t out_left = sizeof buffer;
    iconv(handle_, nullptr, nullptr, &out, &out_left);
    sink(std::string_view(buffer, static_cast<std::size_t>(out - buffer)));
    return converted;
  }

 private:
  iconv_t handle_;
};

// One converter per code page and direction for the life of the thread:
// opening one costs more than converting a song.
Converter& CachedConverter(unsigned code_page, bool to_utf8) {
  thread_local std::map<std::pair<unsigned, bool>, std::unique_ptr<Converter>> converters;
  std::unique_ptr<Converter>& converter = converters[{code_page, to_utf8}];
  if (!converter) {
    converter = to_utf8 ? std::make_unique<Converter>("UTF-8", IconvName(code_page))
                        : std::make_unique<Converter>(IconvName(code_page), "UTF-8");
  }
  return *converter;
}

void AppendUtf8(std::string& out, unsigned char byte) {
  if (byte < 0x80) {
    out += static_cast<char>(byte);
  } else {
    out += static_cast<char>(0xC0 | (byte >> 6));
    out += static_cast<char>(0x80 | (byte & 0x3F));
  }
}

bool IsPlainAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The Windows code page a detector's answer names, or 0 for an answer that
// is none of the ones taken. An ISO page whose letters the Windows page of
// its script holds at the same bytes stands for that Windows page: the
// detector often cannot tell them apart, and songs come from Windows.
unsigned CodePageNamed(std::string_view name) {
  std::string upper(name);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  if (upper == "SHIFT_JIS") return 932;
  if (upper == "ISO-8859-7") return 1253;
  if (upper == "ISO-8859-8") return 1255;
  if (upper == "ISO-8859-9") return 1254;
  if (upper == "ISO-8859-13") return 1257;
  constexpr std::string_view kWindows = "WINDOWS-";
  if (upper.size() == kWindows.size() + 4 && upper.starts_with(kWindows)) {
    const std::string_view number = std::string_view(upper).substr(kWindows.size());
    if (number >= "1250" && number <= "1258") return static_cast<unsigned>(std::stoul(std::string(number)));
  }
  return 0;
}

class Detector {
 public:
  Detector() : handle_(uchardet_new()) {}
  ~Detector() {
    if (handle_ != nullptr) uchardet_delete(handle_);
  }
  Detector(const Detector&) = delete;
  Detector& operator=(const Detector&) = delete;

  // The code page the detector names for these pieces of text, or 0.
  unsigned Detect(std::initializer_list<std::string_view> pieces) {
    if (handle_ == nullptr) return 0;
    uchardet_reset(handle_);
    for (const std::string_view piece : pieces) {
      if (uchardet_handle_data(handle_, piece.data(), piece.size()) != 0) return 0;
      if (uchardet_handle_data(handle_, "\n", 1) != 0) return 0;
    }
    uchardet_data_end(handle_);
    return CodePageNamed(uchardet_get_charset(handle_));
  }

 private:
  uchardet_t handle_;
};

}  // namespace

std::span<const unsigned> KnownCodePages() { return kKnownCodePages; }

bool IsKnownCodePage(unsigned code_page) {
  return std::binary_search(kKnownCodePages.begin(), kKnownCodePages.end(), code_page) &&
         CachedConverter(code_page, true).valid();
}

std::string DecodeCodePage(std::string_view narrow, unsigned code_page) {
  // ASCII reads the same in the Windows ANSI pages and UTF-8: such text
  // needs no converter, and a process that meets no other text never loads
  // one (in the statically linked command that costs more than the song).
  if (((code_page >= 1250 && code_page <= 1258) || code_page == kUtf8CodePage) && IsPlainAscii(narrow)) {
    return std::string(narrow);
  }
  std::string out;
  out.reserve(narrow.size());
  if (!IsKnownCodePage(code_page)) {
    for (const char c : narrow) AppendUtf8(out, static_cast<unsigned char>(c));
    return out;
  }
  Converter& converter = CachedConverter(code_page, true);
  const auto append = [&out](std::string_view piece) { out += piece; };
  while (!converter.Convert(narrow, append)) {
    AppendUtf8(out, static_cast<unsigned char>(narrow.front()));
    narrow.remove_prefix(1);
  }
  return out;
}

std::string EncodeCodePage(std::string_view utf8, unsigned code_page) {
  std::string out;
  if (!IsKnownCodePage(code_page) ||
      !CachedConverter(code_page, false).Convert(utf8, [&out](std::string_view piece) { out += piece; })) {
    throw std::runtime_error("text cannot be written in code page " + std::to_string(code_page));
  }
  return out;
}

unsigned SongCodePage(const CodePageChoice& choice, const NarrowSongText& song) {
  switch (choice.rule) {
    case CodePageChoice::Rule::kFixed: return choice.fixed;
    case CodePageChoice::Rule::kDetect: return DetectCodePage(song);
    case CodePageChoice::Rule::kByLanguage: break;
  }
  return song.TaggedRussian ? 1251 : 1252;
}

unsigned DetectCodePage(const NarrowSongText& song) {
  if (song.TaggedRussian) return 1251;
  if (IsPlainAscii(song.Title) && IsPlainAscii(song.Author) && IsPlainAscii(song.Lyrics)) return 1252;
  if (IsValidUtf8(song.Title) && IsValidUtf8(song.Author) && IsValidUtf8(song.Lyrics)) return kUtf8CodePage;
  thread_local Detector detector;
  const unsigned detected = detector.Detect({song.Title, song.Author, song.Lyrics});
  if (detected == 0 || detected == 1252) return 1252;
  // A guess that would change no character of the text is no reason to
  // leave 1252: English with one dash is not Central European.
  std::array<bool, 256> seen{};
  for (const std::string_view text : {song.Title, song.Author, song.Lyrics}) {
    for (const char c : text) seen[static_cast<unsigned char>(c)] = true;
  }
  for (unsigned byte = 0x80; byte < 0x100; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    if (seen[byte] && DecodeCodePage(one, detected) != DecodeCodePage(one, 1252)) return detected;
  }
  return 1252;
}

}  // namespace lyrscan
