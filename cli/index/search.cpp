#include "cli/index/search.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <queue>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "cli/index/database.h"
#include "cli/index/language.h"
#include "cli/index/query.h"
#include "cli/index/song_forms.h"
#include "cli/index/sqlite.h"

namespace lyrscan::index {

namespace {

// Bounds on one query's work: a pasted line fits them many times over.
constexpr std::size_t kLongestQuery = 2000;  // bytes
constexpr std::size_t kMostWords = 32;
constexpr std::size_t kMostPrefixes = 4;
constexpr auto kLongestSearch = std::chrono::seconds(5);

// How much a word found in another form counts against the word itself.
constexpr double kStemWeight = 0.8;
constexpr double kCorrectionWeight = 0.6;

std::u32string Letters(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out += code;
    i += length;
  }
  return out;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

// The deadline of one search, checked by SQLite between its steps.
class Budget {
 public:
  explicit Budget(sqlite3* connection) : connection_(connection) {
    sqlite3_progress_handler(connection_, 10000, &Budget::Check, this);
  }
  ~Budget() { sqlite3_progress_handler(connection_, 0, nullptr, nullptr); }
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;
  bool exceeded() const { return exceeded_; }

 private:
  static int Check(void* raw) {
    auto* budget = static_cast<Budget*>(raw);
    budget->exceeded_ = std::chrono::steady_clock::now() > budget->deadline_;
    return budget->exceeded_ ? 1 : 0;
  }
  sqlite3* connection_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + kLongestSearch;
  bool exceeded_ = false;
};

[[noreturn]] void TooCostly() {
  throw QueryError("the query needs too much work; use fewer words, or fewer prefix* and OR");
}

// The quoted form of a folded word, for a MATCH expression.
std::string Quote(std::string_view word) {
  std::string out = "\"";
  for (const char c : word) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + '"';
}

// The songs matching, in the order of their rows; at most `most` of them.
std::vector<std::int64_t> MatchingTexts(sqlite3* connection, const std::string& expression, std::int64_t most = -1) {
  Statement statement(connection, "SELECT rowid FROM texts_index WHERE texts_index MATCH ?1 LIMIT ?2");
  statement.Bind(1, expression).Bind(2, most);
  std::vector<std::int64_t> rows;
  while (statement.Step()) rows.push_back(statement.Int(0));
  return rows;
}

std::int64_t CountTexts(sqlite3* connection, const std::string& expression) {
  Statement statement(connection, "SELECT count(*) FROM texts_index WHERE texts_index MATCH ?1");
  statement.Bind(1, expression);
  statement.Step();
  return statement.Int(0);
}

// ---- what was typed -------------------------------------------------------

struct Typed {
  std::string text;      // without the language: fields
  std::string language;  // from language:X, normalised
};

std::string LanguageCode(std::string_view given) {
  const std::string code = NormalizeLanguage(given);
  if (code.empty()) {
    throw QueryError("no language is known as \"" + std::string(given) +
                     "\"; give its ISO 639 code, such as en, ru, es, fr or de");
  }
  return code;
}

// language:X is a filter, whatever else the query is.
Typed SplitLanguage(std::string_view typed) {
  Typed out;
  std::size_t i = 0;
  while (i < typed.size()) {
    const bool word_start = i == 0 || IsSpace(typed[i - 1]);
    if (word_start && StartsWithNoCase(typed.substr(i), "language:")) {
      std::size_t end = i + 9;
      while (end < typed.size() && !IsSpace(typed[end])) ++end;
      const std::string_view value = typed.substr(i + 9, end - i - 9);
      if (!value.empty()) {
        out.language = LanguageCode(value);
        i = end;
        continue;
      }
    }
    out.text += typed[i++];
  }
  return out;
}

// Syntax that says more than its words: a field, NEAR(...), prefix*, ^initial
// or a quoted phrase. AND, OR and NOT alone do not count: lines are sung
// with them.
bool HasSyntax(std::string_view text) {
  std::size_t quotes = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool word_start = i == 0 || IsSpace(text[i - 1]) || text[i - 1] == '(';
    if (text[i] == '"') ++quotes;
    if (!word_start) {
      if (text[i] == '*' && (i + 1 == text.size() || IsSpace(text[i + 1]) || text[i + 1] == ')') &&
          !IsSpace(text[i - 1]) && text[i - 1] != '"')
        return true;
      continue;
    }
    const std::string_view rest = text.substr(i);
    for (const std::string_view field : {"title:", "author:", "lyrics:"}) {
      if (StartsWithNoCase(rest, field) && rest.size() > field.size() && !IsSpace(rest[field.size()])) return true;
    }
    if (rest.starts_with("NEAR(") || (rest.starts_with("{") && rest.find("}:") != std::string_view::npos)) {
      return true;
    }
    if (rest.size() > 1 && rest[0] == '^' && !IsSpace(rest[1])) return true;
  }
  return quotes >= 2 && quotes % 2 == 0;
}

// ---- filters --------------------------------------------------------------

// The rows a search may return. Rows are dense, so a bit a row answers at
// once for each of the rows a common word brings; rows far past that go to
// a set.
class Filter {
 public:
  void Narrow(const std::vector<std::int64_t>& rows) {
    std::vector<bool> bits;
    std::unordered_set<std::int64_t> sparse;
    for (const std::int64_t row : rows) {
      if (!Allows(row)) continue;
      if (row >= 0 && row < kDense) {
        if (static_cast<std::size_t>(row) >= bits.size()) bits.resize(static_cast<std::size_t>(row) + 1);
        bits[static_cast<std::size_t>(row)] = true;
      } else {
        sparse.insert(row);
      }
    }
    bits_ = std::move(bits);
    sparse_ = std::move(sparse);
    active = true;
  }
  bool Allows(std::int64_t row) const {
    if (!active) return true;
    if (row >= 0 && row < kDense)
      return static_cast<std::size_t>(row) < bits_.size() && bits_[static_cast<std::size_t>(row)];
    return sparse_.contains(row);
  }
  bool active = false;

 private:
  static constexpr std::int64_t kDense = std::int64_t{1} << 26;
  std::vector<bool> bits_;
  std::unordered_set<std::int64_t> sparse_;
};

// The filter, and a shortlist when one is set, as the SQL function
// lyrscan_allowed(rowid) for the life of this object, so that SQLite drops
// the rows they refuse before it ranks them.
class AllowedRows {
 public:
  AllowedRows(sqlite3* connection, const Filter& filter) : connection_(connection), filter_(filter) {
    Check(connection_, sqlite3_create_function(connection_, "lyrscan_allowed", 1, SQLITE_UTF8, this, &AllowedRows::Call,
                                               nullptr, nullptr));
  }
  ~AllowedRows() {
    sqlite3_create_function(connection_, "lyrscan_allowed", 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr);
  }
  AllowedRows(const AllowedRows&) = delete;
  AllowedRows& operator=(const AllowedRows&) = delete;

  void Shortlist(std::unordered_set<std::int64_t> rows) {
    shortlist_ = std::move(rows);
    shortlisted_ = true;
  }
  bool active() const { return filter_.active || shortlisted_; }

 private:
  static void Call(sqlite3_context* context, int, sqlite3_value** values) {
    const auto* self = static_cast<const AllowedRows*>(sqlite3_user_data(context));
    const std::int64_t row = sqlite3_value_int64(values[0]);
    sqlite3_result_int(context, self->filter_.Allows(row) && (!self->shortlisted_ || self->shortlist_.contains(row)));
  }
  sqlite3* connection_;
  const Filter& filter_;
  std::unordered_set<std::int64_t> shortlist_;
  bool shortlisted_ = false;
};

// bm25 as the index ranks by it (its weights, k1 = 1.2, b = 0.75), where a
// row's length costs a lookup of its own: every row gets a quick score,
// bm25 without the length, and only a row whose quick score stands among
// the best `keep` so far is given its length and its full score. The
// rarity of each phrase is counted once for both.
struct RankState {
  std::size_t keep = 0;
  bool counted = false;
  std::vector<double> rarity;  // bm25's IDF of each phrase
  double average_length = 1;
  std::priority_queue<double, std::vector<double>, std::greater<>> best_quick;
};

void RankRow(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int count,
             sqlite3_value** values) {
  constexpr std::array<double, 4> kWeights{10.0, 5.0, 1.0, 0.5};  // title, author, lyrics, stems
  constexpr double k1 = 1.2;
  constexpr double b = 0.75;
  auto* state = count > 0 ? static_cast<RankState*>(sqlite3_value_pointer(values[0], "lyrscan_rank_state")) : nullptr;
  if (state == nullptr) {
    sqlite3_result_error(context, "lyrscan_rank needs its state", -1);
    return;
  }
  const int phrases = api->xPhraseCount(fts);
  if (!state->counted) {
    sqlite3_int64 rows = 0, tokens = 0;
    int result = api->xRowCount(fts, &rows);
    if (result == SQLITE_OK) result = api->xColumnTotalSize(fts, -1, &tokens);
    state->average_length = rows > 0 ? static_cast<double>(tokens) / static_cast<double>(rows) : 1;
    for (int phrase = 0; phrase < phrases && result == SQLITE_OK; ++phrase) {
      std::int64_t holding = 0;
      result = api->xQueryPhrase(fts, phrase, &holding, [](const Fts5ExtensionApi*, Fts5Context*, void* seen) {
        ++*static_cast<std::int64_t*>(seen);
        return SQLITE_OK;
      });
      const double idf = std::log((static_cast<double>(rows - holding) + 0.5) / (static_cast<double>(holding) + 0.5));
      state->rarity.push_back(idf <= 0 ? 1e-6 : idf);
    }
    if (result != SQLITE_OK) {
      sqlite3_result_error_code(context, result);
      return;
    }
    state->counted = true;
  }
  std::vector<double> frequency(static_cast<std::size_t>(phrases), 0.0);
  double quick = 0;
  for (int phrase = 0; phrase < phrases; ++phrase) {
    Fts5PhraseIter iterator;
    int column = -1, offset = -1;
    double& f = frequency[static_cast<std::size_t>(phrase)];
    for (api->xPhraseFirst(fts, phrase, &iterator, &column, &offset); column >= 0;
         api->xPhraseNext(fts, &iterator, &column, &offset)) {
      if (static_cast<std::size_t>(column) < kWeights.size()) f += kWeights[static_cast<std::size_t>(column)];
    }
    quick += state->rarity[static_cast<std::size_t>(phrase)] * f * (k1 + 1) / (f + k1);
  }
  auto& best = state->best_quick;
  if (best.size() >= state->keep && !(quick > best.top())) {
    sqlite3_result_null(context);
    return;
  }
  best.push(quick);
  if (best.size() > state->keep) best.pop();
  int length = 0;
  if (const int result = api->xColumnSize(fts, -1, &length); result != SQLITE_OK) {
    sqlite3_result_error_code(context, result);
    return;
  }
  double score = 0;
  for (std::size_t phrase = 0; phrase < frequency.size(); ++phrase) {
    const double f = frequency[phrase];
    score += state->rarity[phrase] * f * (k1 + 1) / (f + k1 * (1 - b + b * length / state->average_length));
  }
  sqlite3_result_double(context, score);
}

// lyrscan_rank(texts_index, state) on the connection, unless it has it.
void RegisterRank(sqlite3* connection) {
  sqlite3_stmt* probe = nullptr;
  const int found = sqlite3_prepare_v2(connection, "SELECT lyrscan_rank(texts_index, NULL) FROM texts_index WHERE 0",
                                       -1, &probe, nullptr);
  sqlite3_finalize(probe);
  if (found == SQLITE_OK) return;
  fts5_api* api = nullptr;
  Statement statement(connection, "SELECT fts5(?1)");
  Check(connection, sqlite3_bind_pointer(statement.get(), 1, &api, "fts5_api_ptr", nullptr));
  statement.Step();
  if (api == nullptr) throw DatabaseError(SQLITE_ERROR, "this SQLite has no FTS5");
  Check(connection, api->xCreateFunction(api, "lyrscan_rank", nullptr, &RankRow, nullptr));
}

std::vector<std::string> FoldedWords(TextFolder& folder, std::string_view text);

Filter MakeFilter(sqlite3* connection, TextFolder& folder, const std::string& lang, const SearchOptions& options) {
  Filter filter;
  if (!lang.empty()) {
    Statement rows(connection, "SELECT id FROM texts WHERE lang = ?1");
    rows.Bind(1, lang);
    std::vector<std::int64_t> ids;
    while (rows.Step()) ids.push_back(rows.Int(0));
    filter.Narrow(ids);
  }
  if (options.range) {
    const auto range = ParseRange(*options.range);
    if (!range) {
      throw QueryError("\"" + *options.range +
                       "\" is not a range of notes; give the lowest and the highest, such as A2-E4");
    }
    Statement rows(connection,
                   "SELECT id FROM texts WHERE melody_channel >= 0 AND common_low_key >= ?1"
                   " AND common_high_key <= ?2");
    rows.Bind(1, static_cast<std::int64_t>(range->first)).Bind(2, static_cast<std::int64_t>(range->second));
    std::vector<std::int64_t> ids;
    while (rows.Step()) ids.push_back(rows.Int(0));
    filter.Narrow(ids);
  }
  if (!options.author.empty()) {
    const std::vector<std::string> words = FoldedWords(folder, options.author);
    if (words.empty()) {
      filter.Narrow({});
    } else {
      std::string expression = "author : (";
      for (std::size_t i = 0; i < words.size(); ++i) expression += (i > 0 ? " AND " : "") + Quote(words[i]);
      filter.Narrow(MatchingTexts(connection, expression + ")"));
    }
  }
  return filter;
}

// ---- a song's row ---------------------------------------------------------

struct TextRow {
  std::string title, author, language, lang, lyrics;
  int low_key = -1, high_key = -1;
};

class TextReader {
 public:
  explicit TextReader(sqlite3* connection)
      : row_(connection,
             "SELECT title, author, language, lang, lyrics, melody_channel, common_low_key, common_high_key"
             " FROM texts WHERE id = ?1"),
        paths_(connection, "SELECT path FROM songs WHERE text_id = ?1 ORDER BY path") {}

  TextRow Read(std::int64_t id) {
    row_.Bind(1, id);
    TextRow text;
    if (row_.Step()) {
      text = {row_.Text(0), row_.Text(1), row_.Text(2), row_.Text(3), row_.Text(4)};
      if (!row_.IsNull(5) && row_.Int(5) >= 0 && !row_.IsNull(6)) {
        text.low_key = static_cast<int>(row_.Int(6));
        text.high_key = static_cast<int>(row_.Int(7));
      }
    }
    row_.Reset();
    return text;
  }

  std::vector<std::string> Paths(std::int64_t id) {
    paths_.Bind(1, id);
    std::vector<std::string> paths;
    while (paths_.Step()) paths.push_back(paths_.Blob(0));
    paths_.Reset();
    return paths;
  }

 private:
  Statement row_;
  Statement paths_;
};

Hit MakeHit(TextReader& reader, std::int64_t id, TextRow text, double score, std::string snippet) {
  Hit hit;
  hit.paths = reader.Paths(id);
  hit.title = std::move(text.title);
  hit.author = std::move(text.author);
  hit.language = std::move(text.language);
  hit.lang = std::move(text.lang);
  hit.low_key = text.low_key;
  hit.high_key = text.high_key;
  hit.score = score;
  hit.snippet = std::move(snippet);
  return hit;
}

// ---- words ----------------------------------------------------------------

// The folded words of the text, a word written in parts ("don't") as one.
std::vector<std::string> FoldedWords(TextFolder& folder, std::string_view text) {
  struct Word {
    std::string text;
    std::size_t start;
  };
  std::vector<Word> words;
  folder.ForEachToken(text, [&](const TextFolder::Token& token) {
    if (token.joined) {
      while (!words.empty() && words.back().start >= token.start) words.pop_back();
    }
    words.push_back({std::string(token.text), token.start});
  });
  std::vector<std::string> out;
  out.reserve(words.size());
  for (Word& word : words) out.push_back(std::move(word.text));
  return out;
}

// One distinct word of the query and what stands for it.
struct QueryWord {
  std::string word;
  std::set<std::string> stems;           // its forms, one per language of the index
  std::vector<std::string> corrections;  // index words it may be a mistyping of, best first
  bool known = false;                    // the index holds it as typed
};

class Vocabulary {
 public:
  explicit Vocabulary(sqlite3* connection)
      : connection_(connection), near_(connection, "SELECT word FROM words WHERE n BETWEEN ?1 AND ?2") {}

  // The index's words within one edit (two from eight letters on), the
  // closest first and among them the commoner.
  std::vector<std::string> Corrections(std::string_view word) {
    const std::size_t letters = CountLetters(word);
    const int most = letters >= 8 ? 2 : 1;
    near_.Bind(1, static_cast<std::int64_t>(letters) - most).Bind(2, static_cast<std::int64_t>(letters) + most);
    std::vector<std::pair<int, std::string>> found;
    while (near_.Step()) {
      std::string candidate = near_.Text(0);
      if (const int distance = EditDistance(word, candidate, most); distance <= most) {
        found.emplace_back(distance, std::move(candidate));
      }
    }
    near_.Reset();
    if (found.empty()) return {};
    const int best = std::min_element(found.begin(), found.end())->first;
    std::vector<std::pair<std::int64_t, std::string>> closest;
    for (auto& [distance, candidate] : found) {
      if (distance != best || closest.size() >= 8) continue;
      const std::int64_t songs = CountTexts(connection_, Quote(candidate));
      if (songs > 0) closest.emplace_back(-songs, std::move(candidate));
    }
    std::sort(closest.begin(), closest.end());
    std::vector<std::string> out;
    for (auto& entry : closest) {
      if (out.size() < 3) out.push_back(std::move(entry.second));
    }
    return out;
  }

 private:
  sqlite3* connection_;
  Statement near_;
};

// One step of the index on lang per language, not a pass over every song.
std::vector<std::string> IndexLanguages(sqlite3* connection) {
  std::vector<std::string> languages;
  Statement next(connection, "SELECT min(lang) FROM texts WHERE lang > ?1");
  for (std::string after;;) {
    next.Bind(1, after);
    const bool found = next.Step() && !next.IsNull(0);
    if (found) after = next.Text(0);
    next.Reset();
    if (!found) break;
    languages.push_back(after);
  }
  return languages;
}

// How well one song matches: per query word, the best weight found.
struct Candidate {
  std::int64_t id = 0;
  std::array<float, kMostWords> weights{};
  double Sum(std::size_t count) const {
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += weights[i];
    return sum;
  }
};

// The songs found so far, by row. Rows are dense, so a table by row finds
// each at once; an index whose rows run far past its songs uses a map.
class CandidateSet {
 public:
  explicit CandidateSet(std::int64_t last_row) {
    if (last_row >= 0 && last_row < (std::int64_t{1} << 23)) slots_.assign(static_cast<std::size_t>(last_row) + 1, 0);
  }
  Candidate& operator[](std::int64_t row) {
    std::uint32_t& slot = Slot(row);
    if (slot == 0) {
      found_.push_back(Candidate{row, {}});
      slot = static_cast<std::uint32_t>(found_.size());
    }
    return found_[slot - 1];
  }
  bool contains(std::int64_t row) { return Slot(row) != 0; }
  std::size_t size() const { return found_.size(); }
  const std::deque<Candidate>& all() const { return found_; }

 private:
  std::uint32_t& Slot(std::int64_t row) {
    if (row >= 0 && static_cast<std::size_t>(row) < slots_.size()) return slots_[static_cast<std::size_t>(row)];
    return sparse_[row];
  }
  std::vector<std::uint32_t> slots_;
  std::unordered_map<std::int64_t, std::uint32_t> sparse_;
  std::deque<Candidate> found_;  // grown without copying what it holds
};

// A song's token and the line it is on.
struct PlacedToken {
  std::string text;
  std::size_t line;
  std::size_t start, end;  // bytes in the lyrics
};

class LineScorer {
 public:
  LineScorer(TextFolder& folder, Stemmers& stemmers, const std::vector<QueryWord>& words,
             const std::vector<std::size_t>& order)
      : folder_(folder), stemmers_(stemmers), words_(words), order_(order) {}

  struct Score {
    double value = 0;
    std::string snippet;
  };

  Score Rate(const TextRow& text, const Candidate& candidate) {
    const std::size_t count = words_.size();
    // The query words' stems in this song's language.
    std::vector<std::string> stems(count);
    for (std::size_t i = 0; i < count; ++i)
      stems[i] = text.lang.empty() ? words_[i].word : Stem(text.lang, words_[i].word);

    // Tokens of the lyrics by line.
    std::vector<PlacedToken> tokens;
    std::vector<std::size_t> line_starts{0};
    for (std::size_t at = 0; (at = text.lyrics.find('\n', at)) != std::string::npos; ++at)
      line_starts.push_back(at + 1);
    folder_.ForEachToken(text.lyrics, [&](const TextFolder::Token& token) {
      const std::size_t line =
          static_cast<std::size_t>(std::upper_bound(line_starts.begin(), line_starts.end(), token.start) -
                                   line_starts.begin()) -
          1;
      if (token.joined) {
        while (!tokens.empty() && tokens.back().start >= token.start) tokens.pop_back();
      }
      tokens.push_back({std::string(token.text), line, token.start, token.end});
    });
    // Which query word each token stands for, and how well.
    std::vector<int> match(tokens.size(), -1);
    std::vector<float> weight(tokens.size(), 0);
    for (std::size_t t = 0; t < tokens.size(); ++t) {
      for (std::size_t i = 0; i < count; ++i) {
        const float w = Weigh(tokens[t].text, words_[i], stems[i], text.lang);
        if (w > weight[t]) {
          weight[t] = w;
          match[t] = static_cast<int>(i);
        }
      }
    }
    // The best window of one line, or two that follow each other.
    const std::size_t lines = line_starts.size();
    double best_line = 0;
    std::size_t best_first = 0, best_last = 0;
    std::size_t t_begin = 0;
    for (std::size_t line = 0; line < lines; ++line) {
      while (t_begin < tokens.size() && tokens[t_begin].line < line) ++t_begin;
      for (std::size_t span = 0; span < 2; ++span) {
        std::size_t t_end = t_begin;
        while (t_end < tokens.size() && tokens[t_end].line <= line + span) ++t_end;
        const double value = RateWindow(match, weight, t_begin, t_end) - 0.05 * static_cast<double>(span);
        if (value > best_line) {
          best_line = value;
          best_first = line;
          best_last = line + span;
        }
      }
    }
    // The title and the author count as lines of their own, a little above
    // one of the lyrics.
    double title = 0;
    const auto rate_field = [&](const std::string& field, double above) {
      std::vector<int> field_match;
      std::vector<float> field_weight;
      for (const std::string& word : FoldedWords(folder_, field)) {
        int matched = -1;
        float best = 0;
        for (std::size_t i = 0; i < count; ++i) {
          const float w = Weigh(word, words_[i], stems[i], text.lang);
          if (w > best) {
            best = w;
            matched = static_cast<int>(i);
          }
        }
        field_match.push_back(matched);
        field_weight.push_back(best);
      }
      const double value = RateWindow(field_match, field_weight, 0, field_match.size());
      return value > 0 ? value + above : 0.0;
    };
    title = rate_field(text.title, 0.02);
    const double author = rate_field(text.author, 0.01);
    const double best_field = std::max(title, author);
    const double n = static_cast<double>(count);
    // How many of the words the song holds anywhere, common ones included.
    std::array<float, kMostWords> held = candidate.weights;
    for (std::size_t t = 0; t < tokens.size(); ++t) {
      if (match[t] >= 0)
        held[static_cast<std::size_t>(match[t])] = std::max(held[static_cast<std::size_t>(match[t])], weight[t]);
    }
    double song = 0;
    for (std::size_t i = 0; i < count; ++i) song += held[i];
    Score score;
    score.value = 50 * song / n + 50 * std::max(best_line, best_field);
    score.snippet =
        Snippet(text.lyrics, tokens, match, line_starts, best_line > 0 ? best_first : 0, best_line > 0 ? best_last : 0);
    return score;
  }

 private:
  // The songs rated share most of their words: each is stemmed once.
  const std::string& Stem(const std::string& lang, const std::string& word) {
    key_.assign(lang).append(1, '\0').append(word);
    auto found = stems_.find(key_);
    if (found == stems_.end()) found = stems_.emplace(key_, stemmers_.Stem(lang, word)).first;
    return found->second;
  }

  float Weigh(const std::string& token, const QueryWord& word, const std::string& stem, const std::string& lang) {
    if (token == word.word) return 1.0F;
    for (const std::string& correction : word.corrections) {
      if (token == correction) return static_cast<float>(kCorrectionWeight);
    }
    // Stems are mostly the word's beginning: only a token that begins as
    // the stem does is worth stemming.
    if (lang.empty() || stem.empty() || token.compare(0, std::min<std::size_t>(2, stem.size()), stem, 0, 2) != 0) {
      return 0;
    }
    return Stem(lang, token) == stem ? static_cast<float>(kStemWeight) : 0.0F;
  }

  // The share of the query's words a window holds, with a bonus for those
  // that stand in the query's order.
  double RateWindow(const std::vector<int>& match, const std::vector<float>& weight, std::size_t begin,
                    std::size_t end) const {
    const std::size_t count = words_.size();
    std::array<float, kMostWords> found{};
    std::vector<int> sequence;
    for (std::size_t t = begin; t < end; ++t) {
      if (match[t] < 0) continue;
      const auto i = static_cast<std::size_t>(match[t]);
      if (weight[t] > found[i]) found[i] = weight[t];
      sequence.push_back(static_cast<int>(order_[i]));
    }
    double held = 0;
    for (std::size_t i = 0; i < count; ++i) held += found[i];
    if (held == 0) return 0;
    // Neighbours of the query that follow each other in the window.
    std::size_t in_order = 0;
    for (std::size_t k = 1; k < sequence.size(); ++k) in_order += sequence[k] == sequence[k - 1] + 1;
    if (typed_length() < 2) return held / static_cast<double>(count);
    const auto pairs = static_cast<double>(typed_length() - 1);
    return held / static_cast<double>(count) * 0.8 + 0.2 * std::min(1.0, static_cast<double>(in_order) / pairs);
  }

  std::size_t typed_length() const { return order_.empty() ? 0 : *std::max_element(order_.begin(), order_.end()) + 1; }

  static std::string Snippet(const std::string& lyrics, const std::vector<PlacedToken>& tokens,
                             const std::vector<int>& match, const std::vector<std::size_t>& line_starts,
                             std::size_t first, std::size_t last) {
    if (line_starts.empty()) return {};
    const std::size_t begin = line_starts[std::min(first, line_starts.size() - 1)];
    const std::size_t end = last + 1 < line_starts.size() ? line_starts[last + 1] : lyrics.size();
    std::string out;
    std::size_t at = begin;
    for (std::size_t t = 0; t < tokens.size(); ++t) {
      if (tokens[t].start < begin || tokens[t].end > end || match[t] < 0) continue;
      out.append(lyrics, at, tokens[t].start - at);
      out += kMarkStart;
      out.append(lyrics, tokens[t].start, tokens[t].end - tokens[t].start);
      out += kMarkEnd;
      at = tokens[t].end;
    }
    out.append(lyrics, at, end - at);
    return out;
  }

  TextFolder& folder_;
  Stemmers& stemmers_;
  const std::vector<QueryWord>& words_;
  const std::vector<std::size_t>& order_;               // query word of each distinct word's first place
  std::unordered_map<std::string, std::string> stems_;  // by language, a zero byte, the word
  std::string key_;
};

// Lines of the lyrics run together in a one-line snippet.
std::string OneLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  bool gap = false;
  bool newline = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n') {
      gap = true;
      newline |= c == '\n';
      continue;
    }
    if (gap && !line.empty()) line += newline ? " / " : " ";
    gap = newline = false;
    line += c;
  }
  return line;
}

SearchResult SearchWords(sqlite3* connection, const std::string& text, const std::string& lang,
                         const SearchOptions& options) {
  TextFolder folder(connection);
  const std::vector<std::string> typed_words = FoldedWords(folder, text);
  if (typed_words.empty()) throw QueryError("there are no words to search for");
  if (typed_words.size() > kMostWords) {
    throw QueryError("the query holds " + std::to_string(typed_words.size()) + " words; search for at most " +
                     std::to_string(kMostWords));
  }
  // Distinct words, each with the place of its first appearance.
  std::vector<QueryWord> words;
  std::vector<std::size_t> order;
  std::vector<std::size_t> word_of_place;
  for (std::size_t place = 0; place < typed_words.size(); ++place) {
    const auto found = std::find_if(words.begin(), words.end(),
                                    [&](const QueryWord& word) { return word.word == typed_words[place]; });
    if (found == words.end()) {
      words.push_back({typed_words[place], {}, {}, false});
      order.push_back(place);
      word_of_place.push_back(words.size() - 1);
    } else {
      word_of_place.push_back(static_cast<std::size_t>(found - words.begin()));
    }
  }

  Stemmers stemmers;
  Vocabulary vocabulary(connection);
  std::vector<std::string> languages = lang.empty() ? IndexLanguages(connection) : std::vector<std::string>{lang};
  const Filter filter = MakeFilter(connection, folder, lang, options);

  std::int64_t all_songs = 0;
  {
    Statement last(connection, "SELECT max(id) FROM texts");
    if (last.Step()) all_songs = last.Int(0);
  }
  CandidateSet candidates(all_songs);
  const auto add = [&](const std::vector<std::int64_t>& rows, std::size_t word, double weight) {
    for (const std::int64_t row : rows) {
      if (!filter.Allows(row)) continue;
      Candidate& candidate = candidates[row];
      candidate.weights[word] = std::max(candidate.weights[word], static_cast<float>(weight));
    }
  };
  bool corrected = false;
  // A word most songs hold says little about which song is meant, and
  // listing its songs would cost more than all else: such words are weighed
  // only in the songs the other words (or the words close together) find.
  // Counted up to the point that makes a word common, no further; in a
  // large index, first in a tenth of its rows, which shows a common word
  // for a tenth of the work.
  Statement docs(
      connection,
      "SELECT count(*) FROM (SELECT 1 FROM texts_index WHERE texts_index MATCH ?1 AND rowid <= ?2 LIMIT ?3)");
  std::int64_t common = 0;
  const auto count_up_to = [&](const std::string& term, std::int64_t last_row, std::int64_t most) {
    docs.Bind(1, "{title author lyrics} : " + Quote(term)).Bind(2, last_row).Bind(3, most + 1);
    const std::int64_t count = docs.Step() ? docs.Int(0) : 0;
    docs.Reset();
    return count;
  };
  const auto songs_holding = [&](const std::string& term) {
    if (common >= 10000) {
      const std::int64_t sampled = count_up_to(term, all_songs / 10, common / 10);
      if (sampled > common / 10) return sampled * 10;
    }
    return count_up_to(term, std::numeric_limits<std::int64_t>::max(), common);
  };
  common = std::max<std::int64_t>(2000, all_songs / 5);
  std::vector<bool> listed(words.size(), true);
  for (std::size_t i = 0; i < words.size(); ++i) {
    QueryWord& word = words[i];
    const std::int64_t holding = songs_holding(word.word);
    word.known = holding > 0;
    listed[i] = holding <= common;
    if (word.known && listed[i]) add(MatchingTexts(connection, "{title author lyrics} : " + Quote(word.word)), i, 1.0);
    for (const std::string& language : languages) {
      std::string stem = stemmers.Stem(language, word.word);
      if (!stem.empty()) word.stems.insert(std::move(stem));
    }
    std::size_t stemmed = 0;
    if (!word.stems.empty() && listed[i]) {
      // The stems column holds the stems that differ from their word; a stem
      // that is a word itself is also found as one.
      std::string stems, other_words;
      for (const std::string& stem : word.stems) {
        stems += (stems.empty() ? "" : " OR ") + Quote(stem);
        if (stem != word.word) other_words += (other_words.empty() ? "" : " OR ") + Quote(stem);
      }
      std::string expression = "stems : (" + stems + ")";
      if (!other_words.empty()) expression += " OR {title author lyrics} : (" + other_words + ")";
      const std::vector<std::int64_t> rows = MatchingTexts(connection, expression);
      stemmed = rows.size();
      add(rows, i, kStemWeight);
    }
    if (!word.known && stemmed == 0 && CountLetters(word.word) >= 5) {
      word.corrections = vocabulary.Corrections(word.word);
      if (!word.corrections.empty()) {
        corrected = true;
        std::string expression;
        for (const std::string& correction : word.corrections) {
          expression += (expression.empty() ? "" : " OR ") + Quote(correction);
        }
        add(MatchingTexts(connection, "{title author lyrics} : (" + expression + ")"), i, kCorrectionWeight);
      }
    }
  }

  SearchResult result;
  if (corrected) {
    for (std::size_t place = 0; place < typed_words.size(); ++place) {
      const QueryWord& word = words[word_of_place[place]];
      if (!result.corrected.empty()) result.corrected += ' ';
      result.corrected += word.corrections.empty() ? word.word : word.corrections.front();
    }
  }

  // The songs that hold the most of the words, and among many such, those
  // that hold them close together, are rated line by line.
  const std::size_t count = words.size();
  const std::size_t shortlist = std::max<std::size_t>(200, options.limit * 4);
  std::unordered_map<std::int64_t, double> near_bonus;
  const bool some_unlisted = std::find(listed.begin(), listed.end(), false) != listed.end();
  if ((candidates.size() > shortlist || some_unlisted) && count >= 2) {
    // The words as the index holds them, close together in the lyrics.
    std::vector<std::string> forms;
    for (const QueryWord& word : words) {
      if (word.known) {
        forms.push_back(Quote(word.word));
      } else if (!word.corrections.empty()) {
        forms.push_back(Quote(word.corrections.front()));
      }
    }
    const auto near = [&](const std::vector<std::string>& group, double bonus, std::size_t most) {
      if (group.size() < 2) return std::size_t{0};
      std::string expression = "lyrics : NEAR(";
      for (const std::string& form : group) expression += form + " ";
      expression += ", " + std::to_string(group.size() * 3) + ")";
      // Enough of them: more songs with the words close together would only
      // tie with these until the lines are rated (a shortlist of those with
      // one word left out, which count for less).
      const std::vector<std::int64_t> rows = MatchingTexts(connection, expression, static_cast<std::int64_t>(most));
      for (const std::int64_t row : rows) {
        if (!filter.Allows(row)) continue;
        near_bonus[row] = std::max(near_bonus[row], bonus);
        candidates[row];  // found by words close together alone, maybe
      }
      return rows.size();
    };
    const std::size_t together = near(forms, 2.0, shortlist * 4);
    if (together < shortlist && forms.size() >= 3 && forms.size() <= 8) {
      for (std::size_t drop = 0; drop < forms.size(); ++drop) {
        std::vector<std::string> group = forms;
        group.erase(group.begin() + static_cast<std::ptrdiff_t>(drop));
        near(group, 1.0, shortlist);
      }
    }
  }
  // Too few songs found without the common words: the least common of them
  // are listed after all.
  if (some_unlisted && candidates.size() < shortlist) {
    std::vector<std::pair<std::int64_t, std::size_t>> unlisted;
    for (std::size_t i = 0; i < count; ++i) {
      if (!listed[i]) unlisted.emplace_back(songs_holding(words[i].word), i);
    }
    std::sort(unlisted.begin(), unlisted.end());
    for (const auto& [holding, i] : unlisted) {
      if (candidates.size() >= shortlist) break;
      // Songs with it in the title first; then as many others as the
      // shortlist takes, all alike as far as this word goes.
      add(MatchingTexts(connection, "title : " + Quote(words[i].word), static_cast<std::int64_t>(shortlist)), i, 1.0);
      add(MatchingTexts(connection, "{title author lyrics} : " + Quote(words[i].word),
                        static_cast<std::int64_t>(shortlist * 4)),
          i, 1.0);
    }
  }
  std::vector<const Candidate*> ranked;
  ranked.reserve(candidates.size());
  for (const Candidate& candidate : candidates.all()) ranked.push_back(&candidate);
  const auto first_rating = [&](const Candidate* candidate) {
    const auto bonus = near_bonus.find(candidate->id);
    return candidate->Sum(count) / static_cast<double>(count) + (bonus == near_bonus.end() ? 0 : bonus->second);
  };
  const auto better = [&](const Candidate* a, const Candidate* b) {
    const double ra = first_rating(a), rb = first_rating(b);
    return ra != rb ? ra > rb : a->id < b->id;
  };
  if (ranked.size() > shortlist) {
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(shortlist), ranked.end(), better);
    ranked.resize(shortlist);
  }

  TextReader reader(connection);
  LineScorer scorer(folder, stemmers, words, order);
  struct Rated {
    double score;
    std::int64_t id;
    TextRow text;
    std::string snippet;
  };
  std::vector<Rated> rated;
  rated.reserve(ranked.size());
  for (const Candidate* candidate : ranked) {
    TextRow text = reader.Read(candidate->id);
    LineScorer::Score score = scorer.Rate(text, *candidate);
    rated.push_back({score.value, candidate->id, std::move(text), std::move(score.snippet)});
  }
  std::sort(rated.begin(), rated.end(),
            [](const Rated& a, const Rated& b) { return a.score != b.score ? a.score > b.score : a.id < b.id; });
  for (Rated& entry : rated) {
    if (result.hits.size() >= options.limit) break;
    result.hits.push_back(MakeHit(reader, entry.id, std::move(entry.text), entry.score, OneLine(entry.snippet)));
  }
  return result;
}

// ---- the query syntax -----------------------------------------------------

// Syntax that does not parse; as words, it may still find the song.
class MalformedQuery : public QueryError {
 public:
  using QueryError::QueryError;
};

std::string OwnWords(const std::string& message) {
  if (message.find("no such column") != std::string::npos) {
    return "it names a field lyrscan does not know; the fields are title:, author:, lyrics: and language:";
  }
  return "it is not a query lyrscan can read (check its quotes, brackets, NEAR() and where AND, OR and NOT"
         " stand); search --words takes it as plain words";
}

SearchResult SearchSyntax(sqlite3* connection, const std::string& text, const std::string& lang,
                          const SearchOptions& options) {
  std::string expression = ToMatchExpression(text);
  std::size_t prefixes = 0;
  std::size_t terms = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < expression.size(); ++i) {
    const char c = expression[i];
    prefixes += c == '*';
    const bool word = !IsSpace(c) && c != '(' && c != ')';
    terms += word && !in_word;
    in_word = word;
  }
  if (prefixes > kMostPrefixes) {
    throw QueryError("the query holds " + std::to_string(prefixes) + " prefix* searches; use at most " +
                     std::to_string(kMostPrefixes));
  }
  if (terms > kMostWords * 2) {
    throw QueryError("the query holds more than " + std::to_string(kMostWords * 2) + " terms; search for fewer");
  }
  TextFolder folder(connection);
  const Filter filter = MakeFilter(connection, folder, lang, options);
  AllowedRows allowed(connection, filter);
  SearchResult result;
  try {
    // One pass: every match is scored, the best few fully (see RankRow);
    // the shortlist is as the words' search keeps.
    RegisterRank(connection);
    RankState state;
    state.keep = std::max<std::size_t>(200, options.limit * 4);
    Statement rank(connection, std::string("SELECT rowid, lyrscan_rank(texts_index, ?2) AS score FROM texts_index"
                                           " WHERE texts_index MATCH ?1") +
                                   (allowed.active() ? " AND lyrscan_allowed(rowid)" : ""));
    rank.Bind(1, expression);
    Check(connection, sqlite3_bind_pointer(rank.get(), 2, &state, "lyrscan_rank_state", nullptr));
    std::vector<std::pair<std::int64_t, double>> ranked;
    while (rank.Step()) {
      if (!rank.IsNull(1)) ranked.emplace_back(rank.Int(0), rank.Real(1));
    }
    // Every row scored fully is ordered by its bm25, also one that better
    // quick scores pushed out of the shortlist later: more rows to choose
    // from, never fewer.
    std::sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) {
      return x.second != y.second ? x.second > y.second : x.first < y.first;
    });
    if (ranked.size() > options.limit) ranked.resize(options.limit);
    if (ranked.empty()) return result;
    // Snippets of the rows shown alone.
    std::unordered_map<std::int64_t, std::string> snippets;
    std::unordered_set<std::int64_t> shown;
    for (const auto& entry : ranked) shown.insert(entry.first);
    allowed.Shortlist(std::move(shown));
    Statement snippet(connection,
                      "SELECT rowid, snippet(texts_index, 2, char(2), char(3), '…', 12) FROM texts_index"
                      " WHERE texts_index MATCH ?1 AND lyrscan_allowed(rowid)");
    snippet.Bind(1, expression);
    while (snippet.Step()) snippets[snippet.Int(0)] = snippet.Text(1);
    TextReader reader(connection);
    for (const auto& [id, score] : ranked) {
      result.hits.push_back(MakeHit(reader, id, reader.Read(id), score, OneLine(snippets[id])));
    }
  } catch (const DatabaseError& error) {
    // A query FTS5 cannot parse, or a column it does not have, fails as a
    // plain SQLITE_ERROR; a damaged or unreadable file fails otherwise.
    if ((error.code() & 0xFF) == SQLITE_ERROR) throw MalformedQuery(OwnWords(error.what()));
    throw;
  }
  return result;
}

}  // namespace

SearchResult Search(sqlite3* connection, std::string_view typed, const SearchOptions& options) {
  if (typed.size() > kLongestQuery) {
    throw QueryError("the query is " + std::to_string(typed.size()) + " bytes long; search for at most " +
                     std::to_string(kLongestQuery));
  }
  const Typed split = SplitLanguage(typed);
  std::string lang = split.language;
  if (!options.language.empty()) {
    const std::string given = LanguageCode(options.language);
    if (!lang.empty() && lang != given) return {};  // two languages at once: no song is in both
    lang = given;
  }
  const Budget budget(connection);
  try {
    const bool syntax =
        options.mode == QueryMode::kSyntax || (options.mode == QueryMode::kAuto && HasSyntax(split.text));
    if (syntax) {
      try {
        return SearchSyntax(connection, split.text, lang, options);
      } catch (const MalformedQuery&) {
        if (options.mode == QueryMode::kSyntax) throw;
      }
    }
    return SearchWords(connection, split.text, lang, options);
  } catch (const DatabaseError& error) {
    if ((error.code() & 0xFF) == SQLITE_INTERRUPT || budget.exceeded()) TooCostly();
    throw;
  }
}

std::string RenderSnippet(std::string_view snippet, bool bold) {
  std::string out;
  out.reserve(snippet.size() + 16);
  for (const char c : snippet) {
    if (c == kMarkStart) {
      if (bold) out += "\033[1m";
    } else if (c == kMarkEnd) {
      if (bold) out += "\033[0m";
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::pair<int, int>> ParseRange(std::string_view range) {
  // A note: a letter, an optional # or b, an octave (C-1 is MIDI note 0);
  // or a MIDI note number.
  const auto note = [](std::string_view& text) -> std::optional<int> {
    if (text.empty()) return std::nullopt;
    int key = 0;
    std::size_t at = 0;
    if (std::isdigit(static_cast<unsigned char>(text[0]))) {
      while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && at < 3)
        key = key * 10 + (text[at++] - '0');
    } else {
      constexpr std::array<int, 7> kSemitone{9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
      const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
      if (letter < 'A' || letter > 'G') return std::nullopt;
      int semitone = kSemitone[static_cast<std::size_t>(letter - 'A')];
      at = 1;
      if (at < text.size() && (text[at] == '#' || text[at] == 'b')) semitone += text[at++] == '#' ? 1 : -1;
      bool negative = false;
      if (at < text.size() && text[at] == '-') {
        negative = true;
        ++at;
      }
      if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return std::nullopt;
      const int octave = text[at++] - '0';
      key = ((negative ? -octave : octave) + 1) * 12 + semitone;
    }
    text.remove_prefix(at);
    if (key < 0 || key > 127) return std::nullopt;
    return key;
  };
  std::string_view rest = range;
  const auto low = note(rest);
  if (!low || rest.empty() || rest[0] != '-') return std::nullopt;
  rest.remove_prefix(1);
  const auto high = note(rest);
  if (!high || !rest.empty() || *low > *high) return std::nullopt;
  return std::make_pair(*low, *high);
}

std::string NoteName(int key) {
  constexpr std::array<const char*, 12> kNames{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  return std::string(kNames[static_cast<std::size_t>(key % 12)]) + std::to_string(key / 12 - 1);
}

int EditDistance(std::string_view a_text, std::string_view b_text, int most) {
  const std::u32string a = Letters(a_text);
  const std::u32string b = Letters(b_text);
  const auto n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
  if (std::abs(n - m) > most) return most + 1;
  // Optimal string alignment: three rows of the table.
  std::vector<int> before(static_cast<std::size_t>(m + 1)), previous(static_cast<std::size_t>(m + 1)),
      current(static_cast<std::size_t>(m + 1));
  for (int j = 0; j <= m; ++j) previous[static_cast<std::size_t>(j)] = j;
  for (int i = 1; i <= n; ++i) {
    current[0] = i;
    int row_best = i;
    for (int j = 1; j <= m; ++j) {
      const auto J = static_cast<std::size_t>(j);
      const int cost = a[static_cast<std::size_t>(i - 1)] == b[J - 1] ? 0 : 1;
      int value = std::min({previous[J] + 1, current[J - 1] + 1, previous[J - 1] + cost});
      if (i > 1 && j > 1 && a[static_cast<std::size_t>(i - 1)] == b[J - 2] &&
          a[static_cast<std::size_t>(i - 2)] == b[J - 1]) {
        value = std::min(value, before[J - 2] + 1);
      }
      current[J] = value;
      row_best = std::min(row_best, value);
    }
    if (row_best > most) return most + 1;
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return std::min(previous[static_cast<std::size_t>(m)], most + 1);
}

}  // namespace lyrscan::index
