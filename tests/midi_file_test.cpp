// The chunk reader and the event decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "models/literal_parse.h"
#include "parser/midi_file.h"
#include "tests/song_parse.h"
#include "tools/midi_builder.h"
#include "tools/song_generator.h"

namespace lyrscan {
namespace {

using songs::Bytes;
using songs::MidiBuilder;

using testing::Hex;

// Checks how CMidiFile splits bytes into tracks and how CMidiTrack decodes their events. Small
// helpers build headers and chunks whose declared sizes may disagree with their contents. ReadAll
// parses such bytes, copies the header fields and track sizes, and has DecodeAll run each track to
// its end with a TrackLog as receiver. The logged events are merged into stepping order and turned
// into short texts, so that a test can compare them as plain strings. Decoding uses a track up,
// and ResetTracks is needed before the same file can be decoded again.
std::string Describe(const model::SteppedEvent& event) {
  const std::string at = std::to_string(event.track) + "@" + std::to_string(event.tick);
  if (!event.meta) return "note " + at + " ch" + std::to_string(event.channel) + " key" + std::to_string(event.key);
  std::string data;
  for (const char c : event.data) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes outside printable ASCII appear as hex in angle brackets, which makes padding visible:
    // two stored letters and three padding bytes read ab<FF><FF><FF>.
    data += byte >= 0x20 && byte < 0x7F ? std::string(1, c) : "<" + Hex(byte) + ">";
  }
  return "meta " + at + " " + Hex(event.type) + " " + data;
}

// The events of one track as the decoder reports them, each with its number.
class TrackLog {
 public:
  explicit TrackLog(std::int32_t track) : track_(track) {}

  void OnMetaEvent(std::uint32_t event, std::int32_t tick, std::uint8_t type, const MetaData& data) {
    model::SteppedEvent meta;
    meta.meta = true;
    meta.track = track_;
    meta.tick = tick;
    meta.type = type;
    // MetaData keeps the stored bytes apart from the number of padding bytes; joining them here
    // gives the form that model::SteppedEvent is compared in.
    meta.data.assign(data.Stored);
    meta.data.append(data.Padding, '\xFF');
    events.emplace_back(event, std::move(meta));
  }
  void OnNoteOn(std::uint32_t event, std::int32_t tick, std::uint8_t channel, std::uint8_t key) {
    model::SteppedEvent note;
    note.track = track_;
    note.tick = tick;
    note.channel = channel;
    note.key = key;
    events.emplace_back(event, std::move(note));
  }

  std::vector<std::pair<std::uint32_t, model::SteppedEvent>> events;

 private:
  std::int32_t track_;
};

// Every track decoded to its end, the events put in the order of stepping
// the tracks one event of each in turn.
std::vector<model::SteppedEvent> DecodeAll(CMidiFile& midi) {
  std::vector<std::pair<std::uint32_t, model::SteppedEvent>> numbered;
  for (CMidiTrack& track : midi.Tracks) {
    TrackLog log(track.Index);
    track.ReadAllEvents(log);
    // A track that stops early would otherwise show up only as a shorter event list.
    EXPECT_TRUE(track.Exhausted());
    numbered.insert(numbered.end(), log.events.begin(), log.events.end());
  }
  // The sort looks at the event number alone and has to be stable: tracks were appended in file
  // order, so events with equal numbers stay in track order, which is what stepping one event of
  // each track gives.
  std::stable_sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<model::SteppedEvent> events;
  for (auto& [number, event] : numbered) events.push_back(std::move(event));
  return events;
}

// For a refused file the event list stays empty. The lengths are those the chunks declare, while
// stored holds the bytes really kept, so the two differ for a cut-off body.
struct ReadResult {
  HRESULT result = S_OK;
  std::uint16_t format = 0;
  std::int32_t track_count = 0;
  std::int32_t division = 0;
  std::vector<std::uint32_t> lengths;
  std::vector<std::size_t> stored;
  std::vector<std::string> events;
};

ReadResult ReadAll(const Bytes& bytes) {
  ReadResult out;
  // The constructor reports failure through its second argument, so the result has to be looked at
  // before any track is decoded.
  CMidiFile midi(bytes, out.result);
  out.format = midi.Format;
  out.track_count = midi.TrackCount;
  out.division = midi.Division;
  for (const CMidiTrack& track : midi.Tracks) {
    out.lengths.push_back(track.Length);
    out.stored.push_back(track.Body.size());
  }
  if (SUCCEEDED(out.result)) {
    for (const model::SteppedEvent& event : DecodeAll(midi)) out.events.push_back(Describe(event));
  }
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The length is written as given, but the three fields after it always take six bytes; a test can
// thus declare a header that is too short or too long.
Bytes Header(std::uint32_t length, std::uint16_t format, std::uint16_t tracks, std::uint16_t division) {
  Bytes out = {'M', 'T', 'h', 'd'};
  songs::AppendBigEndian32(out, length);
  songs::AppendBigEndian16(out, format);
  songs::AppendBigEndian16(out, tracks);
  songs::AppendBigEndian16(out, division);
  return out;
}

// The tag must have at least four characters, of which four are copied. The declared length is
// independent of the body, for chunks that claim more than they hold.
Bytes Chunk(const char* tag, std::uint32_t declared, const Bytes& body) {
  Bytes out(tag, tag + 4);
  songs::AppendBigEndian32(out, declared);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes Track(const Bytes& body) { return Chunk("MTrk", static_cast<std::uint32_t>(body.size()), body); }

TEST(ChunkReader, RefusesWhatIsNotAStandardMidiFile) {
  // In turn: no bytes, a cut-off tag, a header length of 5 where the fields take 6 bytes, and a
  // valid header that does not stand at the start of the file.
  const Bytes cases[] = {
      {},
      {'M', 'T', 'h'},
      Header(5, 0, 1, 96),
      Concat({{'R', 'I', 'F', 'F'}, Header(6, 0, 1, 96)}),
  };
  for (const Bytes& bytes : cases) {
    const ReadResult read = ReadAll(bytes);
    EXPECT_EQ(read.result, E_FAIL) << bytes.size() << " bytes";
    EXPECT_TRUE(read.lengths.empty());
  }
}

TEST(ChunkReader, ReadsHeaderFieldsAndTracksInOrder) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint16_t format;
    std::int32_t tracks;
    std::int32_t division;
    std::vector<std::uint32_t> lengths;
  };
  // Header fields past the end of the bytes read as 0. A header length of 10 covers the six field
  // bytes and four more, which are stepped over. If the declared length leads past the end, the
  // declared tracks still exist, each with length 0. The division 0xE728 comes back as the plain
  // number 59176.
  const Case cases[] = {
      {"tag and length only", {'M', 'T', 'h', 'd', 0, 0, 0, 6}, 0, 0, 0, {}},
      {"no tracks declared", Header(6, 1, 0, 480), 1, 0, 480, {}},
      {"time-code division as a number", Header(6, 0, 0, 0xE728), 0, 0, 0xE728, {}},
      {"longer header is skipped",
       Concat({Header(10, 1, 1, 96), {9, 9, 9, 9}, Track({0x00, 0xFF, 0x2F, 0x00})}),
       1,
       1,
       96,
       {4}},
      {"vendor chunk is a track", Concat({Header(6, 1, 1, 96), Chunk("XFIH", 2, {0x00, 0xF6})}), 1, 1, 96, {2}},
      {"missing third track is empty",
       Concat({Header(6, 1, 3, 96), Track({0x00, 0xF6}), Track({0x00, 0xF6})}),
       1,
       3,
       96,
       {2, 2, 0}},
      {"header length beyond the end", Concat({Header(0x7FFFFFFF, 1, 2, 96), Track({0x00, 0xF6})}), 1, 2, 96, {0, 0}},
      {"header length above 2 GiB still moves forward",
       Concat({Header(0xFFFFFFF0u, 1, 1, 96), Track({0x00, 0xF6})}),
       1,
       1,
       96,
       {0}},
      {"chunks after the declared count are not read",
       Concat({Header(6, 1, 1, 96), Track({0x00, 0xF6}), Track({0x00, 0xF6, 0x00, 0xF6})}),
       1,
       1,
       96,
       {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult read = ReadAll(c.bytes);
    EXPECT_EQ(read.result, S_OK);
    EXPECT_EQ(read.format, c.format);
    EXPECT_EQ(read.track_count, c.tracks);
    EXPECT_EQ(read.division, c.division);
    EXPECT_EQ(read.lengths, c.lengths);
  }
}

TEST(ChunkReader, KeepsTheDeclaredLengthOfACutOffBodyWithoutStoringIt) {
  // 28 bytes of file declaring a 4 GiB body: only the arrived bytes are held.
  const Bytes bytes = Concat({Header(6, 0, 2, 96), Chunk("MTrk", 0xFFFFFFFFu, {0x00, 0x90, 0x3C, 0x40, 0x00, 0xC0})});
  // Header 14, chunk tag and length 8, body 6.
  ASSERT_EQ(bytes.size(), 28u);
  const ReadResult read = ReadAll(bytes);
  EXPECT_EQ(read.result, S_OK);
  // The first track claims everything up to the end of the file and beyond, which leaves nothing
  // for the second one.
  EXPECT_EQ(read.lengths, (std::vector<std::uint32_t>{0xFFFFFFFFu, 0}));
  EXPECT_EQ(read.stored, (std::vector<std::size_t>{6, 0}));
  // The note, a program change whose data byte is 0xFF, then one event that
  // runs to the body's end: 0xFF bytes are one long delta time.
  EXPECT_EQ(read.events, (std::vector<std::string>{"note 0@0 ch0 key60", "meta 0@-128 FF "}));
}

TEST(EventDecoder, DecodesEventsByTheirRules) {
  struct Case {
    const char* name;
    Bytes body;
    std::vector<std::string> events;
  };
  // Delta times carry seven bits a byte: 0x83 0x00 is 3 * 128 = 384. Five bytes can fill all 32
  // bits, so 0x8F 0xFF 0xFF 0xFF 0x7F becomes -1, as a tick and as a meta length alike. Bytes past
  // the body read as 0xFF, hence the key 255 and the empty meta event of type FF. In the running
  // status case the status 0x91 survives the meta and system exclusive events, so 0x05 0x40 0x00
  // is again a note, at tick 16 + 5 = 21.
  const Case cases[] = {
      {"data byte before any status is consumed alone", {0x00, 0x3C, 0x00, 0x90, 0x3E, 0x40}, {"note 0@0 ch0 key62"}},
      {"running status across meta and system exclusive",
       {0x00, 0x91, 0x3C, 0x40, 0x10, 0x3E, 0x40, 0x00, 0xFF, 0x06,
        0x01, 'x',  0x00, 0xF0, 0x02, 0x01, 0x02, 0x05, 0x40, 0x00},
       {"note 0@0 ch1 key60", "note 0@16 ch1 key62", "meta 0@16 06 x", "note 0@21 ch1 key64"}},
      {"body ending after a delta time gives an empty meta event", {0x00, 0xF6, 0x83, 0x00}, {"meta 0@384 FF "}},
      {"meta running past the body is padded with 0xFF",
       {0x00, 0xFF, 0x01, 0x05, 'a', 'b'},
       {"meta 0@0 01 ab<FF><FF><FF>"}},
      {"system exclusive past the body ends the track", {0x00, 0xF0, 0x7F, 0x01, 0x00, 0x90, 0x3C, 0x40}, {}},
      {"end of track in the middle ends it", {0x00, 0xFF, 0x2F, 0x00, 0x00, 0x90, 0x3C, 0x40}, {"meta 0@0 2F "}},
      {"track without end of track ends with its bytes",
       {0x00, 0x90, 0x3C, 0x40, 0x01, 0x3E, 0x40},
       {"note 0@0 ch0 key60", "note 0@1 ch0 key62"}},
      {"note-on cut short reports key 255", {0x00, 0x90}, {"note 0@0 ch0 key255"}},
      {"four-byte delta time", {0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x40}, {"note 0@268435455 ch0 key60"}},
      {"five-byte delta time wraps", {0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x40}, {"note 0@-1 ch0 key60"}},
      {"velocity 0 is a note-on, note-off never",
       {0x00, 0x90, 0x3C, 0x00, 0x00, 0x80, 0x3C, 0x40, 0x00, 0xA0, 0x3C, 0x40},
       {"note 0@0 ch0 key60"}},
      {"one and two data bytes by message kind",
       {0x00, 0xC2, 0x05, 0x00, 0xE2, 0x00, 0x40, 0x00, 0x92, 0x30, 0x40},
       {"note 0@0 ch2 key48"}},
      {"song position and song select skip their bytes", {0x00, 0xF2, 0x90, 0x3C, 0x00, 0xF3, 0x90, 0x00, 0xF8}, {}},
      {"meta of negative length has no data",
       {0x00, 0xFF, 0x01, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0xF6},
       {"meta 0@0 01 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The declared length matches the body here, so whatever a case cuts short ends at the body
    // and not at the end of a longer chunk.
    const ReadResult read = ReadAll(Concat({Header(6, 0, 1, 96), Track(c.body)}));
    EXPECT_EQ(read.result, S_OK);
    EXPECT_EQ(read.events, c.events);
  }
}

TEST(EventDecoder, StepsOneEventOfEachTrackInTurn) {
  MidiBuilder midi(96);
  midi.AddTrack().NoteOn(0, 0, 60).NoteOn(5, 0, 61).NoteOn(5, 0, 62);
  midi.AddTrack().Text(1, "a");
  midi.AddTrack().NoteOn(2, 3, 70).NoteOn(2, 3, 71);
  const ReadResult read = ReadAll(midi.Build());
  // The order is by turn and not by time: in the second round track 0 at tick 5 comes before track
  // 2 at tick 4. Track 1 has run out by then and is passed over.
  EXPECT_EQ(read.events, (std::vector<std::string>{"note 0@0 ch0 key60", "meta 1@1 01 a", "note 2@2 ch3 key70",
                                                   "note 0@5 ch0 key61", "note 2@4 ch3 key71", "note 0@10 ch0 key62"}));
}

TEST(EventDecoder, DecodesTheSameEventsAgainAfterAReset) {
  MidiBuilder midi(96);
  midi.AddTrack().NoteOn(0, 0, 60);
  midi.AddTrack().NoteOn(0, 0, 60).NoteOn(0, 0, 61).Text(5, "la");
  const Bytes bytes = midi.Build();
  HRESULT result = S_OK;
  CMidiFile parsed(bytes, result);
  const std::vector<model::SteppedEvent> first = DecodeAll(parsed);
  // One note from the first track, two notes and a text from the second.
  EXPECT_EQ(first.size(), 4u);
  EXPECT_TRUE(DecodeAll(parsed).empty()) << "every track is exhausted";
  // Brings the tracks back to their start; the second call above found nothing because the first
  // had read them to the end.
  parsed.ResetTracks();
  EXPECT_EQ(DecodeAll(parsed), first);
}

TEST(EventDecoder, ReportsWhatSteppingOneEventOfEachTrackInTurnReports) {
  std::vector<Bytes> songs = testing::ManySongs();
  for (songs::NamedSong& seed : songs::SeedSongs()) songs.push_back(std::move(seed.bytes));
  for (const Bytes& song : songs) {
    HRESULT result = S_OK;
    // Two separate files over the same bytes, since either way of decoding uses up the tracks it
    // reads.
    CMidiFile decoded(song, result);
    CMidiFile stepped(song, result);
    // Songs that are refused as MIDI files have no events to compare.
    if (FAILED(result)) continue;
    ASSERT_EQ(DecodeAll(decoded), model::StepEvents(stepped)) << song.size() << " bytes";
  }
}

TEST(EventDecoder, LimitsThePaddingOfAMetaEventToTheBodysStoredBytes) {
  // A text event declared 2^31 - 1 bytes long in a 16-byte body.
  const Bytes body = {0x00, 0xFF, 0x01, 0x87, 0xFF, 0xFF, 0xFF, 0x7F, 'l', 'o', 'n', 'g', 0x00, 0x00, 0x00, 0x00};
  // The length bytes give 7 * 2^28 + 2^28 - 1 = 2^31 - 1. The delta time, status, type and length
  // take 8 of the 16 bytes, so 8 bytes of data are stored.
  const ReadResult read = ReadAll(Concat({Header(6, 0, 1, 96), Track(body)}));
  ASSERT_EQ(read.events.size(), 1u);
  std::string expected = "meta 0@0 01 long<00><00><00><00>";
  // The padding is as long as the whole body, 16 bytes, and not as long as the 8 bytes of data;
  // the event ends up with 24 bytes.
  for (std::size_t i = 0; i < body.size(); ++i) expected += "<FF>";
  EXPECT_EQ(read.events[0], expected);
}

TEST(EventDecoder, ManyEmptyTracksAndOneLongOne) {
  // 65535 declared tracks in a short file: all but the first are empty.
  MidiBuilder midi(96);
  auto& track = midi.AddTrack();
  for (int i = 0; i < 1000; ++i) track.NoteOn(1, 0, 60);
  // Overrides the count in the header, which would otherwise follow from the single track added.
  midi.DeclareTrackCount(65535);
  const ReadResult read = ReadAll(midi.Build());
  EXPECT_EQ(read.result, S_OK);
  ASSERT_EQ(read.lengths.size(), 65535u);
  // The empty tracks report no events at all, not even an empty meta event like a body that ends
  // after a delta time.
  EXPECT_EQ(read.events.size(), 1000u);
  EXPECT_EQ(read.events.back(), "note 0@1000 ch0 key60");
}

}  // namespace
}  // namespace lyrscan
