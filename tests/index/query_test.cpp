// What a typed query becomes for FTS5.
#include <gtest/gtest.h>

#include "cli/index/query.h"

namespace {

// Quoting goes word by word: a word with a character FTS5 does not take bare, such as an
// apostrophe, hyphen, slash or comma, is put in double quotes, so the comma in the hello case
// leaves world alone. A leading ^ and a trailing * stay outside the quotes, where they still act
// as operators. Column filters, phrases and capital operators come back unchanged.
TEST(MatchExpression, QuotesPlainWordsFts5WouldReadAsSyntaxAndPassesItsOwnSyntax) {
  const struct {
    const char* typed;
    const char* expression;
  } cases[] = {
      {"chorus words", "chorus words"},
      {"ёлка café", "ёлка café"},
      {"don't", "\"don't\""},
      {"rock-n-roll", "\"rock-n-roll\""},
      {"AC/DC", "\"AC/DC\""},
      {"hello, world", "\"hello,\" world"},
      {"re:union", "\"re:union\""},
      {"don't*", "\"don't\"*"},
      {"^don't", "^\"don't\""},
      {"\"a phrase\" \"with \"\"quotes\"\"\"", "\"a phrase\" \"with \"\"quotes\"\"\""},
      {"author:beatles", "author:beatles"},
      {"Title:yesterday", "Title:yesterday"},
      {"{title author}:love", "{title author}:love"},
      {"love OR hate NOT war AND peace", "love OR hate NOT war AND peace"},
      {"love or hate", "love or hate"},
      {"NEAR(one two, 5)", "NEAR(one two, 5)"},
      {"(one OR two) three", "(one OR two) three"},
      {"prefix* ^initial", "prefix* ^initial"},
      {"\"unclosed", "\"unclosed"},  // left for FTS5 to reject
      {"title:", "title:"},
  };
  for (const auto& c : cases) EXPECT_EQ(lyrscan::index::ToMatchExpression(c.typed), c.expression) << c.typed;
}

}  // namespace
