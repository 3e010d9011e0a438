#include "song/decoded_song.h"

#include "text/utf8.h"

namespace lyrscan {

namespace {

// The file's name without its folder and last extension.
std::string_view Stem(std::string_view path) {
  if (const std::size_t slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  if (const std::size_t dot = path.rfind('.'); dot != std::string_view::npos && dot > 0) path = path.substr(0, dot);
  return path;
}

// Names like "Artist_-_Title" stand for "Artist - Title" when the name has no
// blank of its own.
std::string Spaced(std::string_view stem) {
  std::string spaced(stem);
  if (spaced.find(' ') == std::string::npos) {
    for (char& c : spaced) c = c == '_' ? ' ' : c;
  }
  return spaced;
}

}  // namespace

std::string LinesEndingInNewline(std::string_view lyrics) {
  std::string out;
  out.reserve(lyrics.size());
  for (std::size_t end; (end = lyrics.find("\r\n")) != std::string_view::npos; lyrics.remove_prefix(end + 2)) {
    out += lyrics.substr(0, end);
    out += '\n';
  }
  out += lyrics;
  return out;
}

DecodedSong DecodeSong(const SongReading& song, const CodePageChoice& choice, std::string_view path) {
  DecodedSong decoded;
  decoded.IsKaraoke = song.Info.IsKaraoke;
  decoded.Info = song.Info;
  decoded.From = song.From;
  decoded.CodePage = SongCodePage(choice, {song.Info.Charset == kRussianCharset, song.Title, song.Author, song.Lyrics});
  decoded.Title = std::string(TrimBlanks(DecodeCodePage(song.Title, decoded.CodePage)));
  decoded.Author = std::string(TrimBlanks(DecodeCodePage(song.Author, decoded.CodePage)));
  decoded.TitleFrom = song.TitleFrom;
  decoded.AuthorFrom = song.AuthorFrom;
  decoded.Language = DecodeCodePage(song.Info.Language, decoded.CodePage);
  decoded.Lyrics = LinesEndingInNewline(DecodeCodePage(song.Lyrics, decoded.CodePage));
  if (decoded.Title.empty() && !path.empty()) {
    // A file name is not text of the song's code page: it is kept as the
    // system gives it, made well formed.
    SongNames names = SongNamesFromFileName(CleanText(Spaced(Stem(path))));
    decoded.Title = std::move(names.Title);
    decoded.TitleFrom = decoded.Title.empty() ? NameFrom::kNone : NameFrom::kFileName;
    if (decoded.Author.empty() && !names.Author.empty()) {
      decoded.Author = std::move(names.Author);
      decoded.AuthorFrom = NameFrom::kFileName;
    }
  }
  return decoded;
}

}  // namespace lyrscan
