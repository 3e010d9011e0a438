/*
 * Builds MIDI songs in memory: regular ones from a shape, irregular ones from a seed, and files
 * whose declared sizes, counts or timing are extreme. The song builders work through a
 * MidiBuilder: AddTrack hands out a track, events are appended with delta times, and Build turns
 * the result into bytes. GenerateSong writes its deltas directly, while ScrambledSong and
 * BackwardTicksSong first collect events at absolute ticks and leave the deltas to WriteEvents.
 * SeedSongs gathers their output under names and adds cut or patched copies. Randomness comes from
 * a generator local to each call, so a seed keeps its bytes only while the number and order of
 * draws stay the same.
 */
#include "tools/song_generator.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

namespace lyrscan::songs {

namespace {

// A trailing space ends a word; an entry without one runs into the next syllable, so "sun" then
// "shine " reads as "sunshine ". Changing the entries or their number changes the song of every
// seed.
constexpr const char* kSyllables[] = {"la ",  "da",    "di ", "lo",   "ve ", "sun",    "shine ", "a",
                                      "way ", "home ", "in ", "the ", "sky", "night ", "star",   "ry "};

}  // namespace

Bytes GenerateSong(const SongShape& shape) {
  // The C++ standard fixes the output of mt19937 but not that of the library's distributions, so
  // draws are reduced with % to give the same song on every platform.
  std::mt19937 random(shape.seed);
  MidiBuilder midi(shape.division);
  const std::uint32_t beat = shape.division;
  // The floor of 1 keeps syllables on rising ticks even when the division is 0 or 1 and half a
  // beat rounds to nothing.
  const std::uint32_t step = std::max<std::uint32_t>(beat / 2, 1);

  TrackBuilder& words = midi.AddTrack();
  words.Name(0, "Words");
  if (shape.karaoke) {
    words.Text(0, "@KMIDI KARAOKE FILE");
    words.Text(0, "@L" + shape.language);
    words.Text(0, "@T" + shape.title);
    words.Text(0, "@T" + shape.author);
  }
  // Syllable ticks; the melody plays a note on each of them.
  std::vector<std::uint32_t> syllable_ticks;
  std::uint32_t tick = 4 * beat;
  std::uint32_t last = 0;
  for (int i = 0; i < shape.syllables; ++i) {
    std::string text = kSyllables[random() % std::size(kSyllables)];
    if (i % shape.syllables_per_line == 0 && i > 0) {
      const bool paragraph = (i / shape.syllables_per_line) % shape.lines_per_paragraph == 0;
      text.insert(text.begin(), paragraph ? '\\' : '/');
      tick += paragraph ? 4 * beat : beat;
    }
    words.Text(tick - last, text);
    syllable_ticks.push_back(tick);
    last = tick;
    // The gap to the next syllable is one or two steps. The melody note below lasts half a step,
    // so it ends before the next syllable and its deltas cannot go negative.
    tick += step * (1 + random() % 2);
  }
  words.EndOfTrack();

  const int music_tracks = std::max(shape.tracks - 1, 0);
  if (music_tracks == 0) return midi.Build();

  // The melody follows the syllables; the other tracks share what is left.
  const int melody_notes = std::min<int>(shape.notes, static_cast<int>(syllable_ticks.size()));
  const int other_tracks = music_tracks - 1;
  // Notes beyond one per syllable go to the accompaniment. The default shape has 400 notes and 100
  // syllables, so 300 are left for two tracks; with no accompaniment track the surplus is not
  // written.
  const int other_notes = shape.notes - melody_notes;
  TrackBuilder& melody = midi.AddTrack();
  if (shape.name_melody_track) melody.Name(0, "Melody");
  last = 0;
  std::uint8_t key = 64;
  for (int i = 0; i < melody_notes; ++i) {
    // A random walk of -3 to +3 semitones from the previous key, held within 55 to 79.
    key = static_cast<std::uint8_t>(std::clamp<int>(key + static_cast<int>(random() % 7) - 3, 55, 79));
    melody.NoteOn(syllable_ticks[i] - last, 0, key);
    melody.NoteOff(step / 2, 0, key);
    // The next delta counts from the note-off, the last event written, not from the syllable.
    last = syllable_ticks[i] + step / 2;
  }
  melody.EndOfTrack();
  // Must come before the division below, which would otherwise divide by zero when the melody is
  // the only music track.
  if (other_tracks <= 0) {
    return midi.Build();
  }
  const int per_track = other_notes / other_tracks;
  for (int t = 0; t < other_tracks; ++t) {
    TrackBuilder& track = midi.AddTrack();
    // Channels 1 to 15 in rotation; channel 0 stays with the melody alone.
    const auto channel = static_cast<std::uint8_t>(1 + t % 15);
    track.Name(0, "Part " + std::to_string(t + 1));
    // The first tracks take one note more until the remainder is used up: 540 notes over 14 tracks
    // give 38 each with 8 left, so tracks 0 to 7 get 39.
    const int count = per_track + (t < other_notes % other_tracks ? 1 : 0);
    for (int i = 0; i < count; ++i) {
      const auto note = static_cast<std::uint8_t>(36 + random() % 48);
      track.NoteOn(i == 0 ? 4 * beat : step / 2, channel, note, static_cast<std::uint8_t>(60 + random() % 60));
      for (int c = 0; c < shape.controls_per_note; ++c) {
        // Alternately a control change (running status) and a pitch bend.
        if (c % 2 == 0) {
          // Values in braces are evaluated left to right, so the two draws keep a fixed order. As
          // plain function arguments their order would be up to the compiler, and so would the
          // song.
          track.Raw({0x00, static_cast<std::uint8_t>(0xB0 | channel), static_cast<std::uint8_t>(1 + random() % 10),
                     static_cast<std::uint8_t>(random() % 128)});
        } else {
          track.Raw({0x00, static_cast<std::uint8_t>(0xE0 | channel), static_cast<std::uint8_t>(random() % 128),
                     static_cast<std::uint8_t>(random() % 128)});
        }
      }
      track.NoteOff(step / 2, channel, note);
    }
    track.EndOfTrack();
  }
  return midi.Build();
}

namespace {

// One event of a track with its absolute tick; a track is written in the
// order its events were made, so ticks that step back give negative deltas.
struct Event {
  // Signed and 64 bits wide, so that a step back can be computed before it is narrowed to a delta.
  std::int64_t tick;
  // The event as it follows its delta time; with running status it starts at the data bytes.
  Bytes bytes;
};

// The length comes from the view, not from a terminator, so a zero byte inside the text is kept.
// Type 0x01 with "la" gives FF 01 02 6C 61.
Bytes MetaBytes(std::uint8_t type, std::string_view data) {
  Bytes out = {0xFF, type};
  AppendVarLen(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Deltas are taken modulo 2^32: a step back becomes a five-byte delta time
// that the decoder's 32-bit sum turns negative.
void WriteEvents(TrackBuilder& track, const std::vector<Event>& events) {
  // The first delta is counted from tick 0, so whatever the track already holds must have zero
  // deltas, as the tags of AddKaraokeTags do.
  std::int64_t last = 0;
  Bytes bytes;
  for (const Event& event : events) {
    bytes.clear();
    // Going from tick 100 to 90 gives -10, which becomes 0xFFFFFFF6; adding that in 32 bits lands
    // on 90 again.
    AppendVarLen(bytes, static_cast<std::uint32_t>(event.tick - last));
    bytes.insert(bytes.end(), event.bytes.begin(), event.bytes.end());
    track.Raw(bytes);
    last = event.tick;
  }
}

// Overwrites the length field of the chunk whose header starts at `offset`.
void SetChunkLength(Bytes& file, std::size_t offset, std::uint32_t length) {
  // Skips the four-byte tag and writes the most significant byte first: 300 becomes 00 00 01 2C.
  // The file must reach at least eight bytes past the offset.
  for (int i = 0; i < 4; ++i) file[offset + 4 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
}

// Everything is written at delta 0, so events that follow can count from tick 0. BackwardTicksSong
// passes false, leaving out the language and title lines, since its syllables lie on all its
// tracks rather than on this one alone.
void AddKaraokeTags(TrackBuilder& track, bool fix_lyric_track) {
  track.Name(0, "Words");
  track.Text(0, "@KMIDI KARAOKE FILE");
  if (fix_lyric_track) {
    track.Text(0, "@LENG");
    track.Text(0, "@THostile Song");
    track.Text(0, "@TThe Generator");
  }
}

}  // namespace

Bytes ScrambledSong(std::uint32_t seed) {
  std::mt19937 random(seed);
  const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  // Gives 0 to count - 1; the count must not be zero.
  const auto pick = [&](std::uint32_t count) { return static_cast<int>(random() % count); };

  constexpr std::uint16_t kDivisions[] = {480, 96, 192, 24, 1, 0, 65535};
  const std::uint16_t division = kDivisions[pick(std::size(kDivisions))];
  // Division 0 counts as a beat of one tick, because the beat is later passed to pick as its
  // count.
  const std::int64_t beat = std::max<std::int64_t>(division, 1);
  MidiBuilder midi(division, static_cast<std::uint16_t>(pick(3)));

  const int track_count = 1 + pick(8);
  // One to three, but never more than there are tracks; tracks from this index on carry music.
  const int lyric_tracks = 1 + pick(std::min(track_count, 3));
  std::vector<std::vector<Event>> tracks(track_count);

  // Tags: K alone (every lyric track counts), full tags on track 0, the
  // same in lower case, full tags on the last track, or none at all.
  const int tagging = pick(20);
  const auto meta = [](std::uint8_t type, std::string_view text) { return MetaBytes(type, text); };
  if (tagging < 19)
    tracks[0].push_back({0, meta(0x01, tagging % 3 == 1 ? "@kMIDI KARAOKE FILE" : "@KMIDI KARAOKE FILE")});
  // The same draw decides two things independently: its remainder by 3 chose the letter case
  // above, its remainder by 4 chooses the further tags. A draw of 13 gives a lower-case K line and
  // the Russian set, as both remainders are 1.
  if (tagging % 4 == 1) {
    tracks[0].push_back({0, meta(0x01, "@Lrus")});
    tracks[0].push_back({0, meta(0x01, "@TScrambled")});
    tracks[0].push_back({0, meta(0x01, "@t")});
    tracks[0].push_back({0, meta(0x01, "@tSomebody")});
  } else if (tagging % 4 == 2) {
    tracks[track_count - 1].push_back({0, meta(0x01, "@WWords elsewhere")});
  } else if (tagging % 4 == 3) {
    tracks[0].push_back({0, meta(0x01, "@LENG")});
  }

  // The syllables' ticks: a random walk that mostly moves ahead.
  const int syllables = pick(200);
  std::vector<std::int64_t> ticks;
  std::int64_t tick = pick(static_cast<std::uint32_t>(4 * beat + 1));
  constexpr std::int64_t kTickCeiling = std::int64_t{1} << 29;
  for (int i = 0; i < syllables; ++i) {
    const int step = pick(100);
    if (step < 40) {
      // With a beat of one tick, half a beat is 0 and this repeats the tick too.
      tick += beat / 2;
    } else if (step < 55) {
      // same tick again
    } else if (step < 62 && tick < kTickCeiling) {
      tick += beat * (24 + pick(10));  // a gap of about 24 beats
    } else if (step < 67) {
      // Goes back one to four beats but not below tick 0.
      tick = std::max<std::int64_t>(0, tick - beat * (1 + pick(4)));
    } else {
      tick += 1 + pick(static_cast<std::uint32_t>(beat));
    }
    ticks.push_back(tick);
  }
  static constexpr std::string_view kWords[] = {"la ", "da", "di ", "lo", "ve ", "sun", " shine", "a", "way "};
  for (int i = 0; i < syllables; ++i) {
    std::string text(kWords[pick(std::size(kWords))]);
    const int form = pick(100);
    if (form < 15) {
      text.insert(text.begin(), '/');
    } else if (form < 20) {
      text.insert(text.begin(), '\\');
    } else if (form < 23) {
      text = "/";
    } else if (form < 25) {
      text = "\\";
    } else if (form < 27) {
      // The zero byte is appended by count, because a literal beginning with it would be taken as
      // an empty C string and "hidden" would be lost.
      text.append(1, '\0').append("hidden");
    } else if (form < 28) {
      text = "@V1";
    }
    tracks[pick(static_cast<std::uint32_t>(lyric_tracks))].push_back({ticks[i], meta(0x01, text)});
  }

  // The melody: a note on most syllable ticks, keys close together, on a
  // track of its own when there is one.
  const auto melody_channel = static_cast<std::uint8_t>(chance(10) ? 9 : pick(16));
  // The first track after the lyric ones; when there is none, the melody shares track 0 with the
  // syllables.
  const int melody_track = track_count > lyric_tracks ? lyric_tracks : 0;
  std::vector<Event> melody;
  if (chance(30)) melody.push_back({0, meta(0x03, chance(50) ? "melody" : "MeLoDy")});
  const int center = 40 + pick(50);
  for (int i = 0; i < syllables; ++i) {
    if (!chance(80)) continue;
    const auto key = static_cast<std::uint8_t>(std::clamp(center + pick(9) - 4, 0, 127));
    const int copies = chance(5) ? 2 : 1;
    for (int c = 0; c < copies; ++c) {
      melody.push_back({ticks[i], {static_cast<std::uint8_t>(0x90 | melody_channel), key, 100}});
    }
    // A note-on with velocity 0 is MIDI's other form of a note-off.
    if (chance(20)) melody.push_back({ticks[i] + 7, {static_cast<std::uint8_t>(0x90 | melody_channel), key, 0}});
  }
  // Syllable ticks may step back, and a release seven ticks later may pass the next note. A stable
  // sort keeps events of one tick in the order they were made, so the track name, added first at
  // tick 0, stays in front.
  std::stable_sort(melody.begin(), melody.end(), [](const Event& a, const Event& b) { return a.tick < b.tick; });
  // Appended, not merged: on a shared track 0 the notes follow all the syllables in the file, so
  // the first of them usually steps back in time. Accompaniment added to the melody's track below
  // restarts near tick 0 in the same way.
  tracks[melody_track].insert(tracks[melody_track].end(), melody.begin(), melody.end());

  // Accompaniment and the rarer event kinds, in time order on each track.
  for (int t = lyric_tracks; t < track_count; ++t) {
    std::vector<Event> events;
    std::int64_t at = 0;
    const auto channel = static_cast<std::uint8_t>(pick(16));
    const int count = pick(300);
    for (int i = 0; i < count; ++i) {
      at += pick(static_cast<std::uint32_t>(beat + 1));
      const int kind = pick(100);
      const auto key = static_cast<std::uint8_t>(pick(128));
      if (kind < 50) {
        events.push_back({at, {static_cast<std::uint8_t>(0x90 | channel), key, static_cast<std::uint8_t>(pick(128))}});
      } else if (kind < 60) {
        events.push_back({at, {static_cast<std::uint8_t>(0x80 | channel), key, 0}});
      } else if (kind < 70) {
        events.push_back({at, {key, static_cast<std::uint8_t>(pick(128))}});  // running status
      } else if (kind < 78) {
        events.push_back({at, {static_cast<std::uint8_t>(0xB0 | channel), 7, key}});
      } else if (kind < 82) {
        events.push_back({at, {static_cast<std::uint8_t>(0xC0 | channel), key}});
      } else if (kind < 86) {
        events.push_back({at, {static_cast<std::uint8_t>(0xE0 | channel), key, 64}});
      } else if (kind < 90) {
        // The 0x03 is the length of what follows, with the closing 0xF7 included.
        events.push_back({at, {0xF0, 0x03, 0x43, 0x10, 0xF7}});
      } else if (kind < 92) {
        events.push_back({at, {0xF2, 0x01, 0x02}});
      } else if (kind < 94) {
        events.push_back({at, {0xF8}});
      } else if (kind < 97) {
        events.push_back({at, meta(0x06, "marker")});
      } else {
        events.push_back({at, meta(0x05, "lyric event")});
      }
    }
    tracks[t].insert(tracks[t].end(), events.begin(), events.end());
  }

  for (int t = 0; t < track_count; ++t) {
    TrackBuilder& track = midi.AddTrack();
    if (chance(5)) track.Raw({0x00, 0x40});  // a data byte before any status
    WriteEvents(track, tracks[t]);
    // Seven draws in ten end the track properly, one cuts off a note-on, and the other two let the
    // body stop without an end event.
    const int ending = pick(10);
    if (ending < 7) {
      track.EndOfTrack();
    } else if (ending == 7) {
      track.Raw({0x00, static_cast<std::uint8_t>(0x90 | melody_channel)});  // a note-on without its key
    }
  }
  return midi.Build();
}

Bytes BackwardTicksSong(int notes) {
  // At least one track, so the tags have a place even when there are no notes.
  const int track_count = std::clamp(notes, 1, 64);
  constexpr std::int64_t kStep = 10;
  MidiBuilder midi(480);
  // These pointers are used after further AddTrack calls, so the builder must keep earlier tracks
  // where they are.
  std::vector<TrackBuilder*> tracks;
  for (int t = 0; t < track_count; ++t) tracks.push_back(&midi.AddTrack());
  AddKaraokeTags(*tracks[0], false);
  // Arrival k (event k / 64 of track k % 64) is at base - k * step.
  const std::int64_t base = (static_cast<std::int64_t>(notes) + 1) * kStep;
  std::vector<std::vector<Event>> events(track_count);
  for (int k = 0; k < notes; ++k) {
    // With 256 notes the base is 2570, so arrivals run from 2570 down to 20 and stay positive.
    // Neighbours on one track are 64 arrivals, or 640 ticks, apart.
    const std::int64_t tick = base - k * kStep;
    const auto key = static_cast<std::uint8_t>(48 + k % 24);
    auto& track = events[k % track_count];
    track.push_back({tick, MetaBytes(0x01, "/la")});
    track.push_back({tick, {0x90, key, 100}});
  }
  for (int t = 0; t < track_count; ++t) {
    WriteEvents(*tracks[t], events[t]);
    tracks[t]->EndOfTrack();
  }
  return midi.Build();
}

Bytes ManySyllablesSong(int syllables) {
  MidiBuilder midi(480);
  TrackBuilder& words = midi.AddTrack();
  AddKaraokeTags(words, true);
  TrackBuilder& piano = midi.AddTrack();
  piano.Name(0, "Piano");
  constexpr std::uint32_t kStep = 120;
  static constexpr std::string_view kWords[] = {"la ", "da", "di ", "lo", "ve ", "sun"};
  // Ticks the piano track has already moved on since the last syllable's note. After an extra note
  // at 60 the next delta is 120 - 60, which keeps both tracks in step.
  std::uint32_t since_note = 0;
  for (int i = 0; i < syllables; ++i) {
    std::string text(kWords[i % std::size(kWords)]);
    if (i % 8 == 0 && i > 0) text.insert(text.begin(), '/');
    words.Text(i == 0 ? 0 : kStep, text);
    piano.NoteOn(i == 0 ? 0 : kStep - since_note, 0, static_cast<std::uint8_t>(60 + i % 12));
    since_note = 0;
    if (i % 4 == 3) {  // a note between syllables, which matches none
      piano.NoteOn(kStep / 2, 0, 72);
      since_note = kStep / 2;
    }
  }
  words.EndOfTrack();
  piano.EndOfTrack();
  return midi.Build();
}

Bytes ManyLinesOneTickSong(int lines) {
  MidiBuilder midi(480);
  TrackBuilder& words = midi.AddTrack();
  AddKaraokeTags(words, true);
  // Only the first text has a delta, four beats; the rest stay on tick 1920, taking turns as line
  // and paragraph starts.
  for (int i = 0; i < lines; ++i) words.Text(i == 0 ? 1920 : 0, i % 2 == 0 ? "/la" : "\\da");
  words.EndOfTrack();
  return midi.Build();
}

Bytes ManyLyricEventsOneTickSong(int events) {
  MidiBuilder midi(480);
  TrackBuilder& words = midi.AddTrack();
  // Distinct syllables, each given twice, with line marks between them.
  for (int i = 0; i < events; ++i) {
    // The number changes every second event but the ending every third, so a pair may differ in
    // its last character: "la0\r", "la0 ", "la1 ", "la1\r".
    const std::string syllable = "la" + std::to_string(i / 2) + (i % 3 == 0 ? "\r" : " ");
    words.Lyric(i == 0 ? 1920 : 0, syllable);
  }
  words.EndOfTrack();
  return midi.Build();
}

Bytes HugeDeclaredBodySong(std::size_t file_size) {
  // 22 bytes are the 14-byte header and the 8-byte chunk header, the least that still has a length
  // field to overwrite.
  file_size = std::max<std::size_t>(file_size, 22);
  const std::size_t body_size = file_size - 22;
  // The bytes of a real lyric track, as many as fit.
  MidiBuilder source(480);
  TrackBuilder& words = source.AddTrack();
  AddKaraokeTags(words, true);
  for (std::size_t i = 0; words.Body().size() < body_size; ++i) words.Text(120, i % 6 == 0 ? "/la " : "da ");
  Bytes body = words.Body();
  // The body is at least this long by now, so this only cuts, possibly in the middle of an event.
  body.resize(body_size);

  MidiBuilder midi(480);
  midi.AddTrack().Raw(body);
  Bytes file = midi.Build();
  // Done on the built file, where the first chunk header starts right after the 14-byte file
  // header.
  SetChunkLength(file, 14, 0xFFFFFFFFu);
  return file;
}

Bytes HugeMetaEventSong(std::size_t file_size, std::uint32_t declared) {
  MidiBuilder midi(480);
  TrackBuilder& words = midi.AddTrack();
  AddKaraokeTags(words, true);
  words.Text(0, "Start ");
  Bytes tail = {0x00, 0xFF, 0x01};
  AppendVarLen(tail, declared);
  // Header, chunk header, tags and the start of the long event. Filler brings the file up to the
  // wanted size; if these already exceed it, one byte is still added and the file comes out
  // larger.
  const std::size_t so_far = 14 + 8 + words.Body().size() + tail.size();
  tail.resize(tail.size() + (file_size > so_far ? file_size - so_far : 1), 'a');
  words.Raw(tail);
  return midi.Build();
}

Bytes ManyTracksSong(int tracks) {
  MidiBuilder midi(480);
  TrackBuilder& words = midi.AddTrack();
  AddKaraokeTags(words, true);
  for (int i = 0; i < 20; ++i) words.Text(120, i % 5 == 0 ? "/la " : "da ");
  words.EndOfTrack();
  // The header's count is a 16-bit field, hence the clamp; without it 65536 would wrap to 0.
  midi.DeclareTrackCount(static_cast<std::uint16_t>(std::clamp(tracks, 0, 65535)));
  return midi.Build();
}

Bytes JoinTrackBodies(const Bytes& midi_file) {
  const auto read32 = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | (at + i < midi_file.size() ? midi_file[at + i] : 0);
    return value;
  };
  Bytes out;
  if (midi_file.size() < 14) return out;
  // The first chunk starts where the header says it ends, so a header length of 10 puts it at 18.
  // A length far past the end leaves the loop with nothing to do.
  std::size_t at = 8 + static_cast<std::size_t>(read32(4));
  bool first = true;
  while (at + 8 <= midi_file.size()) {
    // A chunk that claims more than the file holds gives what is there. Its tag is not checked, so
    // any kind of chunk is joined.
    const std::size_t length = std::min<std::size_t>(read32(at + 4), midi_file.size() - (at + 8));
    // The marker goes between bodies only, which lets TracksToFile split n bodies into n tracks
    // again.
    if (!first) out.insert(out.end(), {'M', 'T', 'r', 'k'});
    out.insert(out.end(), midi_file.begin() + static_cast<std::ptrdiff_t>(at + 8),
               midi_file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    first = false;
    at += 8 + length;
  }
  return out;
}

Bytes TracksToFile(const std::uint8_t* data, std::size_t size, std::uint16_t division) {
  MidiBuilder midi(division);
  constexpr std::string_view kMarker = "MTrk";
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  int count = 0;
  for (;;) {
    // Input without a marker makes a single track, and empty input a single empty one. Two markers
    // in a row give an empty track between them.
    std::size_t end = input.find(kMarker, start);
    if (++count == 65535) end = std::string_view::npos;  // the rest is the last track
    const std::string_view piece = input.substr(start, end == std::string_view::npos ? end : end - start);
    midi.AddTrack().Raw(Bytes(piece.begin(), piece.end()));
    if (end == std::string_view::npos) break;
    start = end + kMarker.size();
  }
  return midi.Build();
}

std::vector<NamedSong> SeedSongs() {
  std::vector<NamedSong> seeds;
  const auto song = [&](std::string name, const SongShape& shape) {
    seeds.push_back({std::move(name), GenerateSong(shape)});
  };
  song("default", {});
  song("one-track", {.tracks = 1});
  song("two-tracks", {.tracks = 2, .notes = 50, .syllables = 20});
  song("sixteen-tracks", {.tracks = 16, .notes = 600, .syllables = 60, .seed = 2, .controls_per_note = 1});
  song("typical", {.tracks = 16, .notes = 3000, .syllables = 400, .seed = 3, .controls_per_note = 3});
  song("no-syllables", {.syllables = 0});
  song("plain-midi", {.karaoke = false});
  song("unnamed-melody", {.name_melody_track = false});
  song("division-0", {.division = 0});
  song("division-1", {.division = 1});
  song("division-65535", {.division = 65535});
  // Every syllable after the first opens a paragraph, because any number % 1 is 0.
  song("line-per-syllable", {.syllables_per_line = 1, .lines_per_paragraph = 1});
  song("russian", {.language = "rus"});
  song("no-title", {.title = "", .author = ""});
  for (std::uint32_t seed = 1; seed <= 40; ++seed)
    seeds.push_back({"scrambled-" + std::to_string(seed), ScrambledSong(seed)});

  seeds.push_back({"backward-ticks", BackwardTicksSong(256)});
  seeds.push_back({"many-syllables", ManySyllablesSong(500)});
  seeds.push_back({"many-lines-one-tick", ManyLinesOneTickSong(300)});
  seeds.push_back({"many-lyric-events-one-tick", ManyLyricEventsOneTickSong(300)});
  seeds.push_back({"huge-declared-body", HugeDeclaredBodySong()});
  seeds.push_back({"huge-declared-body-200", HugeDeclaredBodySong(200)});
  seeds.push_back({"huge-meta-event", HugeMetaEventSong()});
  seeds.push_back({"meta-event-2-31", HugeMetaEventSong(128, 0x80000000u)});
  seeds.push_back({"meta-event-4-gib", HugeMetaEventSong(128, 0xFFFFFFFFu)});
  seeds.push_back({"many-tracks", ManyTracksSong()});
  seeds.push_back({"three-tracks-one-held", ManyTracksSong(3)});

  // Cut-off copies of one song: inside the header, a chunk header, an event.
  const Bytes whole = GenerateSong({.tracks = 3, .notes = 40, .syllables = 30});
  // Byte 14 is the end of the header, 18 lies between the tag and length of the first chunk, and
  // 25 is three bytes into its body. A cut at or past the end is left out, so each copy is really
  // shorter.
  for (std::size_t cut : {0, 3, 7, 8, 13, 14, 18, 25, 60, 200, 400}) {
    if (cut < whole.size()) seeds.push_back({"cut-" + std::to_string(cut), Bytes(whole.begin(), whole.begin() + cut)});
  }

  // Headers and chunks outside the usual.
  const auto header = [](std::uint32_t length, std::uint16_t tracks) {
    Bytes out = {'M', 'T', 'h', 'd'};
    AppendBigEndian32(out, length);
    AppendBigEndian16(out, 1);
    AppendBigEndian16(out, tracks);
    AppendBigEndian16(out, 480);
    return out;
  };
  seeds.push_back({"header-only", {'M', 'T', 'h', 'd', 0, 0, 0, 6}});
  // The function still writes six bytes of fields, so the first chunk would be looked for at 13,
  // on the header's own last byte.
  seeds.push_back({"header-length-5", header(5, 0)});
  seeds.push_back({"header-length-far", header(0x7FFFFFF0u, 2)});
  {
    MidiBuilder midi(480);
    midi.HeaderLength(10);
    AddKaraokeTags(midi.AddTrack(), true);
    midi.AddTrack().Text(0, "\\la").EndOfTrack();
    midi.DeclareTrackCount(3);
    seeds.push_back({"header-length-10-three-declared", midi.Build()});
  }
  {
    Bytes file = GenerateSong({.tracks = 2, .notes = 20, .syllables = 10});
    // Offset 14 is the tag of the first chunk, the lyric track; its length and body stay intact.
    std::memcpy(file.data() + 14, "XFIH", 4);  // another tag than the track tag
    seeds.push_back({"vendor-chunk", std::move(file)});
  }
  {
    // System exclusive running far past the end, a delta of 0xFFFFFFF, a
    // five-byte delta, running status across a meta event.
    MidiBuilder midi(480);
    TrackBuilder& track = midi.AddTrack();
    AddKaraokeTags(track, true);
    // The last three bytes are a delta and two data bytes, which form a note only if the 0x90
    // before the text still applies.
    track.Raw({0x00, 0x90, 0x3C, 0x64, 0x00, 0xFF, 0x01, 0x02, 'l', 'a', 0x00, 0x3E, 0x64});
    track.Raw({0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x02, 'd', 'a'});
    // The first five bytes encode 0xFFFFFFFF, which a 32-bit sum takes as one tick back.
    track.Raw({0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x02, '/', 'o'});
    // After a song select and a song position comes an 0xF7 event declaring 0xFFFFFFFF bytes, with
    // a single byte behind it.
    track.Raw({0x00, 0xF3, 0x01, 0x00, 0xF2, 0x01, 0x02, 0x00, 0xF7, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x01});
    seeds.push_back({"odd-events", midi.Build()});
  }
  return seeds;
}

}  // namespace lyrscan::songs
