// Parses song bytes from memory, as the indexer parses a file.
#pragma once

#include <memory>
#include <string>

#include "parser/kar_parser.h"
#include "tools/midi_builder.h"

namespace lyrscan::testing {

struct Parsed {
  bool ok = false;
  KarInfo info;
  std::string lyrics;
};

// `info` and `lyrics` start as given, so a test can see that they stay.
inline Parsed ParseBytes(const songs::Bytes& bytes, Parsed start = {}) {
  HANDLE file = CreateMemoryFile(bytes.data(), bytes.size());
  start.ok = ParseKarFile(&file, start.lyrics, start.info);
  CloseHandle(file);
  return start;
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
  static constexpr unsigned char kNoTracks[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 0, 1, 0xE0};
  HANDLE file = CreateMemoryFile(kNoTracks, sizeof kNoTracks);
  HRESULT result = S_OK;
  std::string lyrics;
  auto parser = std::make_unique<CKarParser>(&file, lyrics, result);
  CloseHandle(file);
  parser->Document = std::make_unique<CLyricDocument>(ticks_per_beat);
  return parser;
}

}  // namespace lyrscan::testing
