// What the index keeps beside a karaoke song's text to find it forgivingly:
// its language, the other forms of its words, its words for correcting
// typing mistakes, and the key its copies share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/index/database.h"
#include "cli/index/language.h"
#include "cli/index/sqlite.h"

namespace lyrscan::index {

struct SongForms {
  std::string lang;                // ISO 639-1, or empty
  std::string stems;               // stems that differ from their word, each once, space-separated
  std::vector<std::string> words;  // every folded word of title, author and lyrics, once
  std::int64_t same = 0;           // equal for songs with the same title, author and lyrics
};

// The key copies of one song share.
std::int64_t SameSongKey(std::string_view title, std::string_view author, std::string_view lyrics);

// Letters (code points) in UTF-8 text.
std::size_t CountLetters(std::string_view word);

// Works out SongForms. One per thread: it owns a tokenizer and stemmers.
class FormMaker {
 public:
  FormMaker();
  SongForms Make(std::string_view title, std::string_view author, std::string_view language_tag,
                 std::string_view lyrics);

 private:
  Connection connection_;  // in memory, for the index's own tokenizer
  TextFolder folder_;
  Stemmers stemmers_;
};

}  // namespace lyrscan::index
