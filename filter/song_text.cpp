#include "filter/song_text.h"

#include <filterr.h>

#include <algorithm>
#include <limits>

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

LCID SongLocale(const KarInfo& info) {
  if (info.Charset == kRussianCharset) return MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), SORT_DEFAULT);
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
  const std::string_view texts[] = {info.Title, info.Author, info.Language, lyrics};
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
  std::string lyrics;
  KarInfo info;
  if (!ParseKarBuffer(bytes, lyrics, info)) return FILTER_E_UNKNOWNFORMAT;
  const UINT code_page = SongCodePage(info, lyrics);
  SongText decoded;
  decoded.title = Widen(code_page, info.Title);
  decoded.author = Widen(code_page, info.Author);
  decoded.language = Widen(code_page, info.Language);
  decoded.lyrics = Widen(code_page, lyrics);
  decoded.locale = SongLocale(info);
  song = std::move(decoded);
  return S_OK;
}

}  // namespace lyrscan
