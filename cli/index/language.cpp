/*
 * Maps language tags to two-letter codes, guesses a text's language by counting common short
 * words, and reduces words to their stems through libstemmer. NormalizeLanguage looks up a
 * trimmed, lowered tag in one table, while DetectLanguage scores folded words against another;
 * both give an empty string when they cannot decide. Stemmers takes such a code and opens a
 * stemmer on demand, keeping it for later words. The tables know more languages than there are
 * stemmers, so a valid code may still leave a word unchanged.
 */
#include "cli/index/language.h"

#include <libstemmer.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_map>
#include <unordered_set>

namespace lyrscan::index {

namespace {

// Both views point at string literals, so copies of them stay valid for the whole run.
struct Name {
  std::string_view name;  // lower case
  std::string_view code;
};

// What karaoke files write in their language tag: ISO 639-1 and -2 codes,
// the four-letter abbreviations some editors use, and names in English and
// in the language itself.
constexpr Name kNames[] = {
    {"en", "en"},         {"eng", "en"},        {"engl", "en"},      {"english", "en"},    {"ru", "ru"},
    {"rus", "ru"},        {"russ", "ru"},       {"russian", "ru"},   {"русский", "ru"},    {"Русский", "ru"},
    {"es", "es"},         {"spa", "es"},        {"esp", "es"},       {"span", "es"},       {"spanish", "es"},
    {"español", "es"},    {"Español", "es"},    {"espanol", "es"},   {"castellano", "es"}, {"fr", "fr"},
    {"fra", "fr"},        {"fre", "fr"},        {"fran", "fr"},      {"french", "fr"},     {"français", "fr"},
    {"Français", "fr"},   {"francais", "fr"},   {"de", "de"},        {"deu", "de"},        {"ger", "de"},
    {"germ", "de"},       {"german", "de"},     {"deutsch", "de"},   {"it", "it"},         {"ita", "it"},
    {"ital", "it"},       {"italian", "it"},    {"italiano", "it"},  {"pt", "pt"},         {"por", "pt"},
    {"port", "pt"},       {"portuguese", "pt"}, {"português", "pt"}, {"Português", "pt"},  {"portugues", "pt"},
    {"brazilian", "pt"},  {"nl", "nl"},         {"nld", "nl"},       {"dut", "nl"},        {"dutch", "nl"},
    {"nederlands", "nl"}, {"flemish", "nl"},    {"sv", "sv"},        {"swe", "sv"},        {"swed", "sv"},
    {"swedish", "sv"},    {"svenska", "sv"},    {"da", "da"},        {"dan", "da"},        {"danish", "da"},
    {"dansk", "da"},      {"no", "no"},         {"nb", "no"},        {"nn", "no"},         {"nor", "no"},
    {"norwegian", "no"},  {"norsk", "no"},      {"fi", "fi"},        {"fin", "fi"},        {"finnish", "fi"},
    {"suomi", "fi"},      {"hu", "hu"},         {"hun", "hu"},       {"hungarian", "hu"},  {"magyar", "hu"},
    {"ro", "ro"},         {"ron", "ro"},        {"rum", "ro"},       {"romanian", "ro"},   {"tr", "tr"},
    {"tur", "tr"},        {"turkish", "tr"},    {"el", "el"},        {"ell", "el"},        {"gre", "el"},
    {"greek", "el"},      {"pl", "pl"},         {"pol", "pl"},       {"polish", "pl"},     {"polski", "pl"},
    {"cs", "cs"},         {"ces", "cs"},        {"cze", "cs"},       {"czech", "cs"},      {"uk", "uk"},
    {"ukr", "uk"},        {"ukrainian", "uk"},  {"bg", "bg"},        {"bul", "bg"},        {"bulgarian", "bg"},
    {"sr", "sr"},         {"srp", "sr"},        {"serbian", "sr"},   {"hr", "hr"},         {"hrv", "hr"},
    {"croatian", "hr"},   {"ja", "ja"},         {"jpn", "ja"},       {"jap", "ja"},        {"japanese", "ja"},
    {"zh", "zh"},         {"zho", "zh"},        {"chi", "zh"},       {"chinese", "zh"},    {"ko", "ko"},
    {"kor", "ko"},        {"korean", "ko"},     {"he", "he"},        {"heb", "he"},        {"hebrew", "he"},
    {"ar", "ar"},         {"ara", "ar"},        {"arabic", "ar"},    {"la", "la"},         {"lat", "la"},
    {"latin", "la"},
};

// The languages whose Snowball stemmer the index uses.
const std::vector<std::string> kStemmed = {"en", "ru", "es", "fr", "de", "it", "pt", "nl",
                                           "sv", "da", "no", "fi", "hu", "ro", "tr"};

// An entry's position in kStopwords is the language number that DetectLanguage counts by. A list
// with fewer than 14 words would still compile, leaving empty views that an empty word would
// match.
struct Stopwords {
  std::string_view code;
  std::array<std::string_view, 14> words;
};

// Short words each language sings most, folded; few are shared between them.
constexpr Stopwords kStopwords[] = {
    {"en", {"the", "and", "you", "that", "with", "is", "my", "me", "your", "this", "what", "it", "be", "all"}},
    {"ru", {"и", "в", "не", "на", "я", "что", "ты", "с", "как", "мне", "меня", "а", "это", "так"}},
    {"es", {"el", "la", "los", "que", "y", "en", "por", "con", "mi", "tu", "es", "una", "del", "para"}},
    {"fr", {"le", "les", "et", "des", "est", "pas", "je", "qui", "dans", "pour", "mon", "ne", "vous", "au"}},
    {"de", {"der", "die", "das", "und", "ist", "nicht", "ich", "du", "ein", "mit", "mich", "dich", "auf", "zu"}},
    {"it", {"il", "che", "di", "non", "per", "sono", "ti", "ho", "della", "io", "come", "ma", "gli", "nel"}},
    {"pt", {"o", "os", "nao", "da", "do", "um", "voce", "eu", "meu", "minha", "com", "em", "uma", "sem"}},
    {"nl", {"het", "een", "ik", "je", "niet", "van", "dat", "op", "mijn", "wat", "zijn", "en", "maar", "wil"}},
    {"sv", {"och", "att", "det", "som", "jag", "inte", "pa", "med", "ar", "har", "min", "dig", "mig", "sig"}},
};

// Works byte by byte, so in the C locale only A to Z change and the bytes of a UTF-8 letter stay
// whole. "ENG" becomes "eng", but "Русский" keeps its capital, which is why the table lists it
// both ways.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Leading bytes of Cyrillic letters in UTF-8.
bool IsCyrillicWord(const std::string& word) {
  // 0xD0 and 0xD1 lead the two-byte forms of U+0400 to U+047F. Only the first letter is looked at,
  // and a one-letter word such as "я" is already two bytes long, so it counts.
  return word.size() >= 2 &&
         (static_cast<unsigned char>(word[0]) == 0xD0 || static_cast<unsigned char>(word[0]) == 0xD1);
}

}  // namespace

// Trims, cuts at the first separator, lowers, then looks for an exact match: " pt_BR " becomes
// "pt_BR", then "pt", and gives "pt". A tag that is blank or begins with a separator ends up empty
// and matches nothing.
std::string NormalizeLanguage(std::string_view tag) {
  while (!tag.empty() && std::isspace(static_cast<unsigned char>(tag.front()))) tag.remove_prefix(1);
  while (!tag.empty() && std::isspace(static_cast<unsigned char>(tag.back()))) tag.remove_suffix(1);
  // "en-US", "pt_BR": the language is what comes first.
  if (const auto cut = tag.find_first_of("-_"); cut != std::string_view::npos) tag = tag.substr(0, cut);
  const std::string lower = Lower(tag);
  // Names beyond ASCII are matched as the table writes them.
  for (const Name& name : kNames) {
    if (name.name == lower) return std::string(name.code);
  }
  return {};
}

// Counts stopword hits per language in one pass, then picks the leader. Mostly Cyrillic text is
// settled before the hit counts are weighed; otherwise the leader needs at least three hits, two
// different words and a clear lead over the runner-up. An empty list has no hits and gives an
// empty string.
std::string DetectLanguage(const std::vector<std::string>& words) {
  // Built once, on the first call, and never freed, so it stays usable until the process ends. Its
  // keys view the literals in kStopwords and own nothing.
  static const auto* const kIndex = [] {
    auto* index = new std::unordered_map<std::string_view, std::vector<std::size_t>>;
    for (std::size_t language = 0; language < std::size(kStopwords); ++language) {
      // A word can belong to several languages: "en" is listed under both Spanish and Dutch, and
      // one occurrence counts for each.
      for (const std::string_view word : kStopwords[language].words) (*index)[word].push_back(language);
    }
    return index;
  }();
  std::array<int, std::size(kStopwords)> hits{};
  std::array<std::unordered_set<std::string_view>, std::size(kStopwords)> distinct;
  std::size_t cyrillic = 0;
  for (const std::string& word : words) {
    cyrillic += IsCyrillicWord(word);
    if (const auto found = kIndex->find(word); found != kIndex->end()) {
      for (const std::size_t language : found->second) {
        ++hits[language];
        // Stores the index's own key, so repeats of a word collapse into one entry.
        distinct[language].insert(found->first);
      }
    }
  }
  std::size_t best = 0;
  for (std::size_t language = 1; language < hits.size(); ++language) {
    // On a tie the earlier language stays best, but that never decides the result: with equal hits
    // the lead test below fails.
    if (hits[language] > hits[best]) best = language;
  }
  // The leader must have at least one and a half times the runner-up's hits. Six against four
  // passes, since 12 is not below 12; five against four fails, since 10 is below 12.
  int second = 0;
  for (std::size_t language = 0; language < hits.size(); ++language) {
    if (language != best) second = std::max(second, hits[language]);
  }
  // Cyrillic text is taken as Russian, the one Cyrillic stemmer there is.
  if (cyrillic * 2 > words.size() && !words.empty()) return "ru";
  // A song that sings "la la la" says no more than that.
  if (hits[best] < 3 || distinct[best].size() < 2 || hits[best] * 2 < second * 3) return {};
  return std::string(kStopwords[best].code);
}

const std::vector<std::string>& StemmedLanguages() { return kStemmed; }

void Stemmers::Free::operator()(sb_stemmer* stemmer) const { sb_stemmer_delete(stemmer); }

Stemmers::Stemmers() = default;
Stemmers::~Stemmers() = default;

// The first call for a language fills its slot in the map, with null when no stemmer could be
// made, so that a language without one is not tried again. "running" in "en" gives "run", while a
// word in "pl", which kStemmed lacks, comes back as it was.
std::string Stemmers::Stem(std::string_view language, std::string_view word) {
  auto found = stemmers_.find(language);
  if (found == stemmers_.end()) {
    sb_stemmer* made = nullptr;
    if (std::find(kStemmed.begin(), kStemmed.end(), language) != kStemmed.end()) {
      // libstemmer wants a zero-terminated name, which a string_view does not promise, hence the
      // temporary string.
      made = sb_stemmer_new(std::string(language).c_str(), "UTF_8");
    }
    found = stemmers_.emplace(std::string(language), std::unique_ptr<sb_stemmer, Free>(made)).first;
  }
  if (!found->second) return std::string(word);
  const sb_symbol* stem = sb_stemmer_stem(found->second.get(), reinterpret_cast<const sb_symbol*>(word.data()),
                                          static_cast<int>(word.size()));
  if (stem == nullptr) return std::string(word);  // out of memory: the word stands for itself
  // The stem lies in a buffer the stemmer owns and overwrites on its next call, so it is copied
  // here, with the length read before any other word is stemmed.
  return std::string(reinterpret_cast<const char*>(stem),
                     static_cast<std::size_t>(sb_stemmer_length(found->second.get())));
}

}  // namespace lyrscan::index
