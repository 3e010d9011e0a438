// Parses song bytes from memory, as the indexer parses a file.
#pragma once

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "models/literal_parse.h"
#include "parser/kar_parser.h"
#include "tests/support/corpus.h"
#include "tests/support/files.h"
#include "tools/midi_builder.h"
#include "tools/song_generator.h"

namespace lyrscan::testing {

struct Parsed {
  bool ok = false;
  KarInfo info;
  std::string lyrics;

  friend bool operator==(const Parsed&, const Parsed&) = default;
};

// Through a file handle. `info` and `lyrics` start as given, so a test can
// see that they stay.
inline Parsed ParseBytes(const songs::Bytes& bytes, Parsed start = {}) {
  struct MemoryFile {
    HANDLE handle;
    ~MemoryFile() { CloseHandle(handle); }
  } file{CreateMemoryFile(bytes.data(), bytes.size())};
  start.ok = ParseKarFile(&file.handle, start.lyrics, start.info);
  return start;
}

// Straight from the bytes in memory.
inline Parsed ParseBuffer(std::span<const std::uint8_t> bytes, Parsed start = {}) {
  start.ok = ParseKarBuffer(bytes, start.lyrics, start.info);
  return start;
}

// Through the literal model of the parse.
inline Parsed ParseLiterally(std::span<const std::uint8_t> bytes) {
  model::LiteralResult literal = model::LiteralParse(bytes);
  return {literal.ok, std::move(literal.info), std::move(literal.lyrics)};
}

// A karaoke song: a words track marked karaoke, with the given events after
// the mark.
inline songs::MidiBuilder KaraokeSong(std::uint16_t division = 480) {
  songs::MidiBuilder midi(division);
  midi.AddTrack().Text(0, "@KMIDI KARAOKE FILE");
  return midi;
}

// A parser that has run over a song without tracks, given a fresh document,
// so that a test can hand it events directly in a chosen order.
inline std::unique_ptr<CKarParser> ParserWithoutSong(std::int32_t ticks_per_beat = 480) {
  static constexpr std::uint8_t kNoTracks[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 0, 1, 0xE0};
  HRESULT result = S_OK;
  std::string lyrics;
  auto parser = std::make_unique<CKarParser>(kNoTracks, lyrics, result);
  parser->Document = std::make_unique<CLyricDocument>(ticks_per_beat);
  return parser;
}

// A few thousand songs: generated shapes with random parameters, and
// scrambled songs with irregular timing.
inline std::vector<songs::Bytes> ManySongs() {
  std::vector<songs::Bytes> all;
  std::mt19937 random(2024);
  const auto between = [&](int low, int high) { return low + static_cast<int>(random() % (high - low + 1)); };
  constexpr std::uint16_t kDivisions[] = {480, 96, 24, 1, 0, 65535};
  for (std::uint32_t seed = 1; seed <= 1500; ++seed) {
    songs::SongShape shape;
    shape.tracks = between(1, 16);
    shape.notes = between(0, 600);
    shape.syllables = between(0, 250);
    shape.syllables_per_line = between(1, 10);
    shape.lines_per_paragraph = between(1, 5);
    shape.division = kDivisions[random() % std::size(kDivisions)];
    shape.seed = seed;
    shape.karaoke = between(0, 9) != 0;
    shape.name_melody_track = between(0, 1) != 0;
    all.push_back(songs::GenerateSong(shape));
    all.push_back(songs::ScrambledSong(seed));
  }
  return all;
}

}  // namespace lyrscan::testing
