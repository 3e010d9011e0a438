// The standard lyric meta events (type 5): the second source of a song's
// words beside the karaoke text events, laid out in lines as the files that
// use them mean them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "parser/lyric_document.h"

namespace lyrscan {

struct LyricEvent {
  std::int32_t Track = 0;
  std::int32_t Tick = 0;
  std::string_view Text;  // up to the event's first zero byte
};

struct LaidOutLyrics {
  std::string Text;  // lines ended by CR LF, the last followed by one more CR LF; empty without words
  std::size_t Words = 0;
};

// Lays out the lyric events of a song, given track by track, each track's in
// its order, with the file's ticks per beat:
// - a carriage return ends a line, a line feed ends a paragraph (a blank
//   line follows), the two together end one line; a text that begins with
//   '/' begins a line and one with '\' a paragraph, as in text events;
// - a syllable ending in '-' joins the next one when that goes on with a
//   small letter ("show-" "ing" is "showing"); in a song whose syllables
//   nearly all end in a hyphen, the hyphen is never shown; in a song whose
//   syllables hold no blank at all, one is put between words;
// - a song without any line marks gets a new line after each pause of 3
//   beats or more; anywhere a pause of more than 24 beats gets a blank line;
// - the same syllable twice at one tick of a track counts once, and a track
//   whose words mostly repeat a track already taken is left out, so no word
//   comes twice.
LaidOutLyrics LayOutLyricEvents(std::span<const LyricEvent> events, std::int32_t ticks_per_beat);

// The words of the text events of the one track that holds the most of them
// (10 events at the least), laid out as lyrscan.dll lays out text events;
// `texts` are the song's text events but the karaoke tags, track by track.
// `skip_track` is left out: the track the tags already lead to; nothing is
// laid out when it holds half as many words as the best other at the least.
LaidOutLyrics LayOutTextEvents(std::span<const LyricEvent> texts, std::int32_t ticks_per_beat, std::int32_t skip_track);

// Blank-separated pieces of text that hold a letter or a digit (any byte
// beyond ASCII counts as one).
std::size_t CountWords(std::string_view text);

}  // namespace lyrscan
