/*
 * Rewrites typed text into an FTS5 query in one pass from left to right, copying what is already
 * syntax and quoting words that FTS5 would misread. Bracket depth is tracked because a comma is
 * syntax only directly inside NEAR( ... ).
 */
#include "cli/index/query.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace lyrscan::index {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// FTS5 takes these as a word without quotes; any other byte is syntax.
bool IsBareword(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || std::isalnum(byte) || byte == '_' || byte == 0x1A;
  });
}

bool IsColumn(std::string_view word) {
  constexpr std::array<std::string_view, 3> kColumns{"title", "author", "lyrics"};
  return std::any_of(kColumns.begin(), kColumns.end(), [&](std::string_view column) {
    return word.size() == column.size() && std::equal(word.begin(), word.end(), column.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == b;
           });
  });
}

// Case matters, as in FTS5: a lower-case "and" stays an ordinary word to search for.
bool IsOperator(std::string_view word) { return word == "AND" || word == "OR" || word == "NOT"; }

}  // namespace

std::string ToMatchExpression(std::string_view typed) {
  std::string out;
  out.reserve(typed.size() + 8);
  int depth = 0;
  int near_depth = -1;  // the depth inside NEAR( ... ), where ',' is syntax
  bool near_pending = false;
  std::size_t i = 0;
  while (i < typed.size()) {
    const char c = typed[i];
    if (IsSpace(c)) {
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {  // a phrase, with "" standing for a quote inside
      std::size_t end = i + 1;
      while (end < typed.size()) {
        if (typed[end] == '"') {
          if (end + 1 < typed.size() && typed[end + 1] == '"') {
            end += 2;
            continue;
          }
          break;
        }
        ++end;
      }
      const std::size_t stop = std::min(end + 1, typed.size());  // unclosed: left for FTS5 to reject
      out.append(typed.substr(i, stop - i));
      i = stop;
      continue;
    }
    if (c == '(') {
      ++depth;
      // Only the bracket right after NEAR marks its depth; brackets nested deeper have another
      // depth, so commas there belong to words.
      if (near_pending) near_depth = depth;
      near_pending = false;
      out += c;
      ++i;
      continue;
    }
    if (c == ')') {
      if (depth == near_depth) near_depth = -1;
      --depth;
      out += c;
      ++i;
      continue;
    }
    if (c == '{' || c == '}' || c == ':' || (c == ',' && depth == near_depth)) {
      out += c;
      ++i;
      continue;
    }
    near_pending = false;

    // A run up to a space, a quote, a bracket; a colon ends it only after a
    // column's name, a comma only inside NEAR().
    std::size_t end = i;
    while (end < typed.size()) {
      const char d = typed[end];
      if (IsSpace(d) || d == '"' || d == '(' || d == ')' || d == '{' || d == '}') break;
      if (d == ',' && depth == near_depth) break;
      // "title:love" stops at its colon, while "10:30" runs on as one word and ends up quoted.
      if (d == ':' && IsColumn(typed.substr(i, end - i))) break;
      ++end;
    }
    const std::string_view word = typed.substr(i, end - i);
    i = end;
    // The colon itself is copied by the syntax branch on the next turn of the loop.
    if (i < typed.size() && typed[i] == ':' && IsColumn(word)) {
      out.append(word);
      continue;
    }
    if (IsOperator(word)) {
      out.append(word);
      continue;
    }
    if (word == "NEAR" && i < typed.size() && typed[i] == '(') {
      out.append(word);
      near_pending = true;
      continue;
    }
    std::string_view body = word;
    // The markers are taken off so that they stay outside the quotes, where FTS5 still reads them:
    // ^don't* becomes ^"don't"*. A lone ^ or * is kept as the body.
    const bool initial = body.size() > 1 && body.front() == '^';
    if (initial) body.remove_prefix(1);
    const bool prefix = body.size() > 1 && body.back() == '*';
    if (prefix) body.remove_suffix(1);
    if (IsBareword(body) || body == "*") {
      out.append(word);
      continue;
    }
    if (initial) out += '^';
    out += '"';
    // No quote needs doubling here, because a run always ends before one.
    out.append(body);
    out += '"';
    if (prefix) out += '*';
  }
  return out;
}

}  // namespace lyrscan::index
