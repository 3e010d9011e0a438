#include "filter/song_text.h"

#include <filterr.h>

#include <uchardet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>

#include "com/unique_resource.h"
#include "platform/failure.h"

namespace lyrscan {

namespace {

constexpr std::size_t kFirstPiece = 64u << 10;
constexpr std::size_t kMaxReadRequest = 1u << 30;

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsUtf8(std::string_view text) {
  if (text.empty()) return true;
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0) > 0;
}

// The Windows code page a detector's answer names, or 0 for an answer that
// is none of the ones taken. An ISO page whose letters the Windows page of
// its script holds at the same bytes stands for that Windows page: the
// detector often cannot tell them apart, and songs come from Windows.
UINT CodePageNamed(const char* answer) {
  if (answer == nullptr) return 0;
  std::string name(answer);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  if (name == "SHIFT_JIS") return 932;
  if (name == "ISO-8859-7") return 1253;
  if (name == "ISO-8859-8") return 1255;
  if (name == "ISO-8859-9") return 1254;
  if (name == "ISO-8859-13") return 1257;
  constexpr std::string_view kWindows = "WINDOWS-";
  if (name.size() == kWindows.size() + 4 && name.starts_with(kWindows)) {
    const std::string number = name.substr(kWindows.size());
    if (number >= "1250" && number <= "1258") return static_cast<UINT>(std::stoul(number));
  }
  return 0;
}

// What uchardet finds in the texts, each ended by a line break, or 0. A
// detector per call: the module keeps no per-thread state, since a thread
// may outlive it.
UINT DetectedCodePage(std::initializer_list<std::string_view> texts) {
  const std::unique_ptr<uchardet, decltype(&uchardet_delete)> detector(uchardet_new(), &uchardet_delete);
  if (!detector) return 0;
  for (const std::string_view text : texts) {
    if (uchardet_handle_data(detector.get(), text.data(), text.size()) != 0) return 0;
    if (uchardet_handle_data(detector.get(), "\n", 1) != 0) return 0;
  }
  uchardet_data_end(detector.get());
  return CodePageNamed(uchardet_get_charset(detector.get()));
}

// The one UTF-16 unit (or none) a byte reads as in a code page.
std::wstring ByteAs(UINT code_page, char byte) {
  wchar_t wide[2] = {};
  const int length = MultiByteToWideChar(code_page, 0, &byte, 1, wide, 2);
  return std::wstring(wide, length > 0 ? static_cast<std::size_t>(length) : 0);
}

LCID LocaleOf(UINT code_page) {
  if (code_page == 1251) return MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), SORT_DEFAULT);
  if (code_page == 932) return MAKELCID(MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT), SORT_DEFAULT);
  return GetUserDefaultLCID();
}

}  // namespace

HRESULT ReadStreamBytes(IStream* stream, std::vector<std::uint8_t>& bytes) {
  if (stream == nullptr) return E_POINTER;
  bytes.clear();
  // The size a stream states is only a hint for the first allocation: the
  // reads decide, and only bytes read count against the cap. One byte past
  // a stated size leaves room to see the end without growing again.
  std::size_t first = kFirstPiece;
  STATSTG stat{};
  if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) && stat.cbSize.QuadPart > 0) {
    first = static_cast<std::size_t>(std::min<ULONGLONG>(stat.cbSize.QuadPart, kMaxSongBytes) + 1);
  }
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      // Grown geometrically, so a stream that hands out a byte per Read
      // costs no more than one that hands out all at once.
      if (filled > kMaxSongBytes) {
        bytes.clear();
        return kSongTooLarge;
      }
      bytes.resize(std::min(std::max(first, filled * 2), kMaxSongBytes + 1));
    }
    const ULONG room = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - filled, kMaxReadRequest));
    ULONG read = 0;
    const HRESULT hr = stream->Read(bytes.data() + filled, room, &read);
    if (FAILED(hr)) {
      bytes.clear();
      return hr;
    }
    if (read == 0) break;
    filled += std::min(read, room);
  }
  bytes.resize(filled);
  return S_OK;
}

HRESULT ReadFileBytes(const wchar_t* path, std::vector<std::uint8_t>& bytes) {
  if (path == nullptr) return E_POINTER;
  bytes.clear();
  UniqueFile file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return LastErrorResult();
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return LastErrorResult();
  if (static_cast<unsigned long long>(size.QuadPart) > kMaxSongBytes) return kSongTooLarge;
  bytes.resize(static_cast<std::size_t>(size.QuadPart));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    DWORD read = 0;
    if (!ReadFile(file.get(), bytes.data() + filled, static_cast<DWORD>(bytes.size() - filled), &read, nullptr))
      return LastErrorResult();
    if (read == 0) break;  // it shrank since: keep what is there
    filled += read;
  }
  bytes.resize(filled);
  return S_OK;
}

UINT SongCodePage(const KarInfo& info, std::string_view lyrics) {
  if (info.Charset == kRussianCharset) return 1251;
  const std::string_view title = info.Title;
  const std::string_view author = info.Author;
  if (IsAscii(title) && IsAscii(author) && IsAscii(lyrics)) return 1252;
  if (IsUtf8(title) && IsUtf8(author) && IsUtf8(lyrics)) return CP_UTF8;
  const UINT detected = DetectedCodePage({title, author, lyrics});
  if (detected == 0 || detected == 1252) return 1252;
  // A guess that would change no character of the text is no reason to
  // leave 1252: English with one dash is not Central European.
  std::array<bool, 256> seen{};
  for (const std::string_view text : {title, author, lyrics}) {
    for (const char c : text) seen[static_cast<unsigned char>(c)] = true;
  }
  for (unsigned byte = 0x80; byte < 0x100; ++byte) {
    const char one = static_cast<char>(byte);
    if (seen[byte] && ByteAs(detected, one) != ByteAs(1252, one)) return detected;
  }
  return 1252;
}

std::wstring Widen(UINT code_page, std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) throw Failure(kSongTooLarge);
  const int length = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(code_page, 0, text.data(), length, nullptr, 0);
  if (size <= 0) throw Failure(LastErrorResult());
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  if (MultiByteToWideChar(code_page, 0, text.data(), length, wide.data(), size) != size)
    throw Failure(LastErrorResult());
  return wide;
}

namespace {

// A path's file name without its extension, in UTF-8.
std::string FileStem(std::wstring_view path) {
  const std::size_t slash = path.find_last_of(L"\\/:");
  std::wstring_view name = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of(L'.');
  if (dot != std::wstring_view::npos && dot > 0) name = name.substr(0, dot);
  if (name.empty()) return {};
  const int length = static_cast<int>(name.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, name.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, name.data(), length, narrow.data(), size, nullptr, nullptr);
  return narrow;
}

}  // namespace

HRESULT DecodeSong(std::span<const std::uint8_t> bytes, SongText& song, std::wstring_view path) {
  const SongReading reading = ReadSongBytes(bytes);
  if (!reading.Parsed) return FILTER_E_UNKNOWNFORMAT;
  const UINT code_page = SongCodePage(reading.Info, reading.Lyrics);
  SongText decoded;
  decoded.title = Widen(code_page, reading.Title);
  decoded.author = Widen(code_page, reading.Author);
  // A song that names no title takes its names from the file's, when there
  // is a file: a stream has no name.
  if (decoded.title.empty() && !path.empty()) {
    const SongNames names = SongNamesFromFileName(FileStem(path));
    decoded.title = Widen(CP_UTF8, names.Title);
    if (decoded.author.empty()) decoded.author = Widen(CP_UTF8, names.Author);
  }
  decoded.language = Widen(code_page, reading.Info.Language);
  decoded.lyrics = Widen(code_page, reading.Lyrics);
  decoded.locale = LocaleOf(code_page);
  song = std::move(decoded);
  return S_OK;
}

}  // namespace lyrscan
