/*
 * Turns short lists of (delta, text) steps into MIDI bytes and pairs each fixture with the lyrics
 * expected of it. Song builds the fixtures whose words are in lyric events; the two that take them
 * from text events use MidiBuilder directly. A delta counts ticks from the event before it on the
 * same track. The expected lyrics are written by hand, so they have to change along with the
 * steps.
 */
#include "tools/lyric_event_songs.h"

#include <initializer_list>
#include <utility>

namespace lyrscan::songs {

namespace {

using Steps = std::initializer_list<std::pair<std::uint32_t, const char*>>;

// A first track named `name` (with `text_events`), then a track for each
// list of (delta, text) lyric events.
Bytes Song(const char* name, std::initializer_list<Steps> tracks, Steps text_events = {}) {
  // The division equals the callers' kBeat, so a delta of kBeat is one beat. The lists only refer
  // to arrays that live as long as the calling expression, so their texts are copied into the
  // tracks here and no list is kept.
  MidiBuilder midi(480);
  TrackBuilder& first = midi.AddTrack();
  if (name[0] != '\0') first.Name(0, name);
  for (const auto& [delta, text] : text_events) first.Text(delta, text);
  first.EndOfTrack();
  for (const Steps& steps : tracks) {
    TrackBuilder& track = midi.AddTrack();
    for (const auto& [delta, text] : steps) track.Lyric(delta, text);
    track.EndOfTrack();
  }
  return midi.Build();
}

}  // namespace

std::vector<LyricEventFixture> LyricEventFixtures() {
  constexpr std::uint32_t kBeat = 480;
  std::vector<LyricEventFixture> fixtures;
  // The CR LF after "shine" ends one line, and the lone line feed after it adds the blank one. The
  // CR of "song" and the line feed 0 ticks later are a CR LF split over two events, so they add no
  // blank line.
  fixtures.push_back({"carriage returns end lines, a line feed a paragraph, CR LF one line end",
                      Song("Harbour Lights", {{{0, "The "},
                                               {kBeat, "har"},
                                               {kBeat, "bour\r"},
                                               {kBeat, "lights "},
                                               {kBeat, "shine\r\n"},
                                               {kBeat, "\n"},
                                               {kBeat, "A "},
                                               {kBeat, "song\r"},
                                               {0, "\n"},
                                               {kBeat, "for "},
                                               {kBeat, "you\r"}}}),
                      "The harbour\r\nlights shine\r\n\r\nA song\r\nfor you\r\n\r\n", true});
  // A slash and a backslash both come out as a single line end here: no blank line stands before
  // "How", although its mark is the backslash.
  fixtures.push_back({"slashes and backslashes begin lines as in text events",
                      Song("", {{{0, "\\Twin"},
                                 {kBeat, "kle "},
                                 {kBeat, "twin"},
                                 {kBeat, "kle"},
                                 {kBeat, "/lit"},
                                 {kBeat, "tle "},
                                 {kBeat, "star"},
                                 {kBeat, "\\How "},
                                 {kBeat, "I "},
                                 {kBeat, "won"},
                                 {kBeat, "der"}}}),
                      "Twinkle twinkle\r\nlittle star\r\nHow I wonder\r\n\r\n", true});
  // "Show-" and "ing " join without the hyphen. "rock-" and "N-" keep theirs because a capital
  // follows, and "P- " keeps its own because a blank parts it from the next syllable.
  fixtures.push_back({"a hyphen joins a syllable to the next, where that goes on with a small letter",
                      Song("", {{{0, "Show-"},
                                 {kBeat, "ing "},
                                 {kBeat, "rock-"},
                                 {kBeat, "N-"},
                                 {kBeat, "Roll\r"},
                                 {kBeat, "P- "},
                                 {kBeat, "p- "},
                                 {kBeat, "poker\r"}}}),
                      "Showing rock-N-Roll\r\nP- p- poker\r\n\r\n", true});
  // The blank before a hyphen is what parts words: "Look -" and "at -" give "Look at", while
  // "show-" and "ing-" give "showing". The hyphen of "face-" goes too, though a new line follows
  // it.
  fixtures.push_back({"a song whose syllables all end in a hyphen never shows it",
                      Song("", {{{0, "/Look -"},
                                 {kBeat, "at -"},
                                 {kBeat, "this -"},
                                 {kBeat, "face-"},
                                 {kBeat, "/I -"},
                                 {kBeat, "know -"},
                                 {kBeat, "show-"},
                                 {kBeat, "ing-"}}}),
                      "Look at this face\r\nI know showing\r\n\r\n", true});
  // "Trop" comes 5 beats after "mi " and starts a line. "pe " comes 3 beats after "Trop" and does
  // not, since no blank has ended that word yet. The 4 beats before "a " give a line end, the 30
  // before "mo " a blank line as well.
  fixtures.push_back({"without line marks, a pause of 3 beats after a word ends a line",
                      Song("", {{{0, "A"},
                                 {kBeat / 2, "man"},
                                 {kBeat / 2, "do "},
                                 {kBeat, "mi "},
                                 {5 * kBeat, "Trop"},
                                 {3 * kBeat, "pe "},
                                 {kBeat, "ri"},
                                 {kBeat, "nun"},
                                 {kBeat, "ce "},
                                 {4 * kBeat, "a "},
                                 {30 * kBeat, "mo "}}}),
                      "Amando mi\r\nTroppe rinunce\r\na\r\n\r\nmo\r\n\r\n", true});
  // The expected text follows the second track, which has the comma and the last word that the
  // first lacks, so the tracks count as the same words without being equal.
  fixtures.push_back({"the same words on two tracks come once",
                      Song("", {{{0, "Blue "}, {kBeat, "moon\r"}, {kBeat, "you "}, {kBeat, "saw "}, {kBeat, "me\r"}},
                                {{0, "Blue "},
                                 {kBeat, "moon,\r"},
                                 {kBeat, "you "},
                                 {kBeat, "saw "},
                                 {kBeat, "me "},
                                 {kBeat, "standing\r"}}}),
                      "Blue moon,\r\nyou saw me standing\r\n\r\n", true});
  // Tick 0 holds a carriage return and "Mu" twice, yet the text starts with "Music": marks before
  // the first word leave no empty line.
  fixtures.push_back({"a syllable twice at one tick of a track counts once, the copy's line mark kept",
                      Song("", {{{0, "\r"}, {0, "Mu"}, {0, "\\Mu"}, {kBeat, "sic "}, {0, "sic "}, {kBeat, "is\r"}}}),
                      "Music is\r\n\r\n", true});
  fixtures.push_back({"karaoke tags with the words only in lyric events",
                      Song("Track 1", {{{0, "Don't "}, {kBeat, "know "}, {kBeat, "much\r"}}},
                           {{0, "@KMIDI KARAOKE FILE"}, {0, "@TDon't Know Much"}, {0, "@TAaron Neville"}}),
                      "Don't know much\r\n\r\n", true});
  // Text events and lyric events with the same words: the tags lead to them.
  MidiBuilder both(480);
  // Each lyric event has delta 0, which puts it on the tick of the text event before it.
  both.AddTrack()
      .Text(0, "@KMIDI KARAOKE FILE")
      .Text(0, "@TMoon River")
      .Text(0, "\\Moon ")
      .Lyric(0, "Moon ")
      .Text(kBeat, "ri")
      .Lyric(0, "ri")
      .Text(kBeat, "ver")
      .Lyric(0, "ver\r")
      .EndOfTrack();
  fixtures.push_back({"both kinds of event, the tags leading to the words", both.Build(), "Moon river\r\n\r\n", false});
  // The tags on a track of their own, the words in text events of another:
  // lyrscan.dll reads none of them.
  MidiBuilder apart(480);
  apart.AddTrack().Text(0, "@KMIDI KARAOKE FILE").Text(0, "@TNegra Sombra").EndOfTrack();
  TrackBuilder& words = apart.AddTrack();
  for (const char* syllable : {"\\Can", "do", " pen", "so", " que", " te", " fu", "ches,", "/ne", "gra", " som", "bra"})
    words.Text(kBeat, syllable);
  words.EndOfTrack();
  fixtures.push_back({"karaoke tags on one track, the words in text events of another", apart.Build(),
                      "Cando penso que te fuches,\r\nnegra sombra\r\n\r\n", false});
  return fixtures;
}

Bytes LyricEventHarbourSong() {
  constexpr std::uint32_t kBeat = 480;
  // "lan" and "terns " are two events, so a search for the whole word depends on the reader
  // joining them.
  return Song("Lantern Light", {{{0, "The "},
                                 {kBeat, "lan"},
                                 {kBeat, "terns "},
                                 {kBeat, "glow\r"},
                                 {kBeat, "a"},
                                 {kBeat, "cross "},
                                 {kBeat, "the "},
                                 {kBeat, "bay\r"}}});
}

}  // namespace lyrscan::songs
