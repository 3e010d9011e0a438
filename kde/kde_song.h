// The song as the KDE extractor shows it, read as the command reads it with
// `--codepage auto`.
#pragma once

#include <optional>
#include <string>

namespace lyrscan::kde {

struct KdeSong {
  // Well-formed UTF-8 without control characters (each a space) but tabs and
  // line feeds; the lyrics with one '\n' at each line end.
  std::string title;
  std::string author;
  std::string language;
  std::string lyrics;
};

// Nothing for a file that cannot be read, is no Standard MIDI file or holds
// no words: the extractor then says nothing about it. Never throws.
std::optional<KdeSong> ReadKdeSong(const std::string& path);

}  // namespace lyrscan::kde
