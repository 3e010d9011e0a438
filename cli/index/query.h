// What a user types into `lyrscan search`, as an FTS5 query.
#pragma once

#include <string>
#include <string_view>

namespace lyrscan::index {

// FTS5's own syntax passes through: "quoted phrases", column filters
// (title:, author:, lyrics:, {title author}:), AND, OR, NOT, NEAR(...),
// prefix* and ^initial. A plain word holding characters that FTS5 would read
// as syntax ("don't", "rock-n-roll", "AC/DC", "hello,") becomes a quoted
// phrase, which the tokenizer splits as it split the lyrics, so typing it
// finds it. What is left malformed ("unclosed, a lone OR) is for SQLite to
// reject.
std::string ToMatchExpression(std::string_view typed);

}  // namespace lyrscan::index
