/*
 * Turns a song's title, author, language tag and lyrics into the key, language, stems and word
 * list of a SongForms. One pass of the tokenizer over the three texts fills two lists: words of
 * the lyrics, which decide the language when the tag gives none, and words of all three texts,
 * which are stemmed once the language is known.
 */
#include "cli/index/song_forms.h"

#include <algorithm>

namespace lyrscan::index {

namespace {

Connection OpenMemory() {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
  // SQLite can hand back a handle even when opening fails, so it is owned before the result is
  // checked.
  Connection connection(raw);
  Check(connection.get(), opened);
  RegisterFoldTokenizer(connection.get());
  return connection;
}

}  // namespace

std::int64_t SameSongKey(std::string_view title, std::string_view author, std::string_view lyrics) {
  // FNV-1a over the three, each ended by a zero byte so that no two splits
  // of one text give one key.
  std::uint64_t hash = 14695981039346656037ull;
  for (const std::string_view part : {title, author, lyrics}) {
    for (const char c : part) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    // XOR with a zero byte changes nothing, which leaves the multiply. "ab" then "c" and "a" then
    // "bc" thus hash different bytes.
    hash = hash * 1099511628211ull;
  }
  return static_cast<std::int64_t>(hash);
}

// Counts the bytes that do not continue a character: "é" is C3 A9, where C3 counts and A9
// (10xxxxxx) does not, so 1.
std::size_t CountLetters(std::string_view word) {
  return static_cast<std::size_t>(
      std::count_if(word.begin(), word.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

FormMaker::FormMaker() : connection_(OpenMemory()), folder_(connection_.get()) {}

SongForms FormMaker::Make(std::string_view title, std::string_view author, std::string_view language_tag,
                          std::string_view lyrics) {
  SongForms forms;
  forms.same = SameSongKey(title, author, lyrics);
  std::vector<std::string> lyric_words;
  std::vector<std::string> words;
  const auto collect = [&](std::string_view text, bool lyric) {
    folder_.ForEachToken(text, [&](const TextFolder::Token& token) {
      // Joined tokens stay out of the language guess but are kept among the words.
      if (lyric && !token.joined) lyric_words.emplace_back(token.text);
      words.emplace_back(token.text);
    });
  };
  collect(title, false);
  collect(author, false);
  collect(lyrics, true);
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  forms.lang = NormalizeLanguage(language_tag);
  if (forms.lang.empty()) forms.lang = DetectLanguage(lyric_words);
  if (!forms.lang.empty()) {
    std::vector<std::string> stems;
    for (const std::string& word : words) {
      std::string stem = stemmers_.Stem(forms.lang, word);
      // Different words can share a stem, so the stems are sorted and made unique again below.
      if (stem != word && !stem.empty()) stems.push_back(std::move(stem));
    }
    std::sort(stems.begin(), stems.end());
    stems.erase(std::unique(stems.begin(), stems.end()), stems.end());
    for (const std::string& stem : stems) {
      if (!forms.stems.empty()) forms.stems += ' ';
      forms.stems += stem;
    }
  }
  forms.words = std::move(words);
  return forms;
}

}  // namespace lyrscan::index
