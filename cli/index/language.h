// A song's language as the index keeps it (an ISO 639-1 code), and the
// Snowball stemmers that give the forms of its words.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sb_stemmer;

namespace lyrscan::index {

// A karaoke tag's language ("ENG", "ENGL", "English", "Deutsch", "ru") as an
// ISO 639-1 code ("en", "de", "ru"); empty when it names no language known.
std::string NormalizeLanguage(std::string_view tag);

// The language of folded words (lower case, accents off, as the index's
// tokenizer gives them) by the short words each language uses most; empty
// when too few of them say which.
std::string DetectLanguage(const std::vector<std::string>& words);

// The languages with a stemmer, as codes.
const std::vector<std::string>& StemmedLanguages();

// One Snowball stemmer per language, made when first asked for. Not for
// use by two threads at once.
class Stemmers {
 public:
  Stemmers();
  ~Stemmers();
  Stemmers(const Stemmers&) = delete;
  Stemmers& operator=(const Stemmers&) = delete;

  // The stem of a folded word in the language, or the word itself when the
  // language has no stemmer.
  std::string Stem(std::string_view language, std::string_view word);

 private:
  struct Free {
    void operator()(sb_stemmer* stemmer) const;
  };
  std::map<std::string, std::unique_ptr<sb_stemmer, Free>, std::less<>> stemmers_;
};

}  // namespace lyrscan::index
