#include "filter/song_text.h"

#include <filterr.h>

#include <algorithm>
#include <limits>

#include "com/unique_resource.h"
#include "platform/failure.h"

namespace lyrscan {

namespace {

constexpr ULONG kReadPiece = 64u << 10;

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsUtf8(std::string_view text) {
  if (text.empty()) return true;
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0) > 0;
}

LCID SongLocale(const KarInfo& info) {
  if (info.Charset == kRussianCharset) return MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), SORT_DEFAULT);
  return GetUserDefaultLCID();
}

}  // namespace

HRESULT ReadStreamBytes(IStream* stream, std::vector<std::uint8_t>& bytes) {
  if (stream == nullptr) return E_POINTER;
  bytes.clear();
  // The size is only a hint for the first allocation; the reads decide.
  STATSTG stat{};
  if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME))) {
    if (stat.cbSize.QuadPart > kMaxSongBytes) return kSongTooLarge;
    bytes.reserve(static_cast<std::size_t>(stat.cbSize.QuadPart));
  }
  for (;;) {
    const std::size_t filled = bytes.size();
    if (filled > kMaxSongBytes) return kSongTooLarge;
    bytes.resize(filled + kReadPiece);
    ULONG read = 0;
    const HRESULT hr = stream->Read(bytes.data() + filled, kReadPiece, &read);
    if (FAILED(hr)) return hr;
    bytes.resize(filled + std::min(read, kReadPiece));
    if (read == 0) break;
  }
  if (bytes.size() > kMaxSongBytes) return kSongTooLarge;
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

UINT SongCodePage(const SongReading& song) {
  if (song.Info.Charset == kRussianCharset) return 1251;
  const std::string_view texts[] = {song.Title, song.Author, song.Info.Language, song.Lyrics};
  bool all_ascii = true;
  for (const std::string_view text : texts) {
    if (IsAscii(text)) continue;
    if (!IsUtf8(text)) return CP_THREAD_ACP;
    all_ascii = false;
  }
  return all_ascii ? CP_THREAD_ACP : CP_UTF8;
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

HRESULT DecodeSong(std::span<const std::uint8_t> bytes, SongText& song) {
  const SongReading reading = ReadSongBytes(bytes);
  if (!reading.Parsed) return FILTER_E_UNKNOWNFORMAT;
  const UINT code_page = SongCodePage(reading);
  SongText decoded;
  decoded.title = Widen(code_page, reading.Title);
  decoded.author = Widen(code_page, reading.Author);
  decoded.language = Widen(code_page, reading.Info.Language);
  decoded.lyrics = Widen(code_page, reading.Lyrics);
  decoded.locale = SongLocale(reading.Info);
  song = std::move(decoded);
  return S_OK;
}

}  // namespace lyrscan
