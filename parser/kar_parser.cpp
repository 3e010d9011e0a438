#include "parser/kar_parser.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "parser/file_bytes.h"

namespace lyrscan {

namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The text of a meta event's data: up to its first zero byte.
MetaData TextOf(const MetaData& data) {
  const std::size_t end = data.Stored.find('\0');
  if (end == std::string_view::npos) return data;
  return {data.Stored.substr(0, end), 0};
}

// Whether a track name reads "melody", in any letter case. Padding bytes are
// 0xFF, never a letter.
bool IsMelodyName(const MetaData& name) {
  constexpr std::string_view kMelody = "melody";
  if (name.Padding != 0 || name.Stored.size() != kMelody.size()) return false;
  for (std::size_t i = 0; i < kMelody.size(); ++i) {
    if (AsciiUpper(name.Stored[i]) != AsciiUpper(kMelody[i])) return false;
  }
  return true;
}

}  // namespace

bool ParseKarFile(HANDLE* file, std::string& lyrics, KarInfo& info) {
  HRESULT result = S_OK;
  FileBytes bytes;
  try {
    // The plug-in reads every file whole, as its host expects; memory that
    // runs out is E_OUTOFMEMORY. Only the command's readers set a size limit.
    bytes = ReadToEnd(file, result, std::numeric_limits<std::uint64_t>::max());
  } catch (const std::bad_alloc&) {
    throw Failure(E_OUTOFMEMORY);
  } catch (const std::length_error&) {
    throw Failure(E_OUTOFMEMORY);
  }
  return SUCCEEDED(result) && ParseKarBuffer(bytes.View(), lyrics, info);
}

bool ParseKarBuffer(std::span<const std::uint8_t> bytes, std::string& lyrics, KarInfo& info) {
  HRESULT result = S_OK;
  try {
    // The parser's tables are some 17 KB: too much for a host thread's stack.
    auto parser = std::make_unique<CKarParser>(bytes, lyrics, result);
    if (SUCCEEDED(result)) {
      KarInfo copy = parser->Info;  // may run out of memory; the move after it cannot
      info = std::move(copy);
    }
  } catch (const std::bad_alloc&) {
    throw Failure(E_OUTOFMEMORY);
  } catch (const std::length_error&) {  // a size beyond what memory can hold
    throw Failure(E_OUTOFMEMORY);
  }
  return SUCCEEDED(result);
}

bool ParseSongBuffer(std::span<const std::uint8_t> bytes, SongParse& song) {
  HRESULT result = S_OK;
  try {
    SongParse parsed;
    SongEvents events;
    auto parser = std::make_unique<CKarParser>(bytes, parsed.TextLyrics, result, &events);
    if (FAILED(result)) return false;
    parsed.Info = parser->Info;
    const std::int32_t division = parser->Division;
    const bool karaoke = parser->Info.IsKaraoke;
    const std::int32_t tagged_track = parser->LyricTrack;
    parser.reset();
    parsed.LyricLyrics = LayOutLyricEvents(events.Lyrics, division);
    // Text events count as words only in a song with karaoke tags, as they
    // do for lyrscan.dll: elsewhere they are markers, credits and notes.
    if (karaoke) parsed.OtherTextLyrics = LayOutTextEvents(events.Texts, division, tagged_track);
    parsed.TrackNames.assign(events.TrackNames.begin(), events.TrackNames.end());
    song = std::move(parsed);
  } catch (const std::bad_alloc&) {
    throw Failure(E_OUTOFMEMORY);
  } catch (const std::length_error&) {
    throw Failure(E_OUTOFMEMORY);
  }
  return true;
}

CKarParser::CKarParser(std::span<const std::uint8_t> file, std::string& lyrics, HRESULT& result, SongEvents* events) {
  if (FAILED(result)) return;
  CMidiFile midi(file, result);
  if (FAILED(result)) return;

  Division = midi.Division;
  Document = std::make_unique<CLyricDocument>(midi.Division);
  ReadEvents(midi, events);
  Document->BuildContent(lyrics);
  Document.reset();

  if (Info.Language == "RUS") Info.Charset = kRussianCharset;
  Info.MelodyChannel = ChooseMelodyChannel();
  if (Info.MelodyChannel >= 0) ComputeKeyRange();
}

namespace {

// A text event with text, kept until the events of all tracks are decoded.
struct KeptMeta {
  std::uint32_t Event;
  std::int32_t Track;
  std::int32_t Tick;
  std::uint8_t Type;
  MetaData Data;
};

// A note-on of a track after that track's own melody name: whether it counts
// for the melody track depends on names in other tracks stepped before it.
struct MelodyCandidate {
  std::uint32_t Event;
  std::int32_t Track;
  std::uint8_t Channel;
};

}  // namespace

class CKarParser::TrackReader {
 public:
  TrackReader(CKarParser& parser, std::int32_t track, std::vector<KeptMeta>& metas,
              std::vector<std::pair<std::uint32_t, std::int32_t>>& names, std::vector<MelodyCandidate>& candidates,
              std::size_t& line_starts, SongEvents* events)
      : parser_(parser),
        track_(track),
        metas_(metas),
        names_(names),
        candidates_(candidates),
        line_starts_(line_starts),
        events_(events) {}

  void OnNoteOn(std::uint32_t event, std::int32_t tick, std::uint8_t channel, std::uint8_t key) {
    parser_.CountNote(track_, tick, channel, key);
    if (named_melody_) candidates_.push_back({event, track_, channel});
  }

  void OnMetaEvent(std::uint32_t event, std::int32_t tick, std::uint8_t type, const MetaData& data) {
    const MetaData text = TextOf(data);
    if (events_ != nullptr) Collect(tick, type, text);
    if (type == kMetaTrackName) {
      if (!IsMelodyName(text)) return;
      named_melody_ = true;
      names_.emplace_back(event, track_);
      return;
    }
    if (type != kMetaText || (text.Stored.empty() && text.Padding == 0)) return;
    if (text.Stored.starts_with('/') || text.Stored.starts_with('\\')) ++line_starts_;
    metas_.push_back({event, track_, tick, type, text});
  }

 private:
  // Only the stored bytes: a lyric cut off by the file's end ends there.
  void Collect(std::int32_t tick, std::uint8_t type, const MetaData& text) {
    if (type == kMetaLyric && !text.Stored.empty()) {
      events_->Lyrics.push_back({track_, tick, text.Stored});
    } else if (type == kMetaText && !text.Stored.empty() && text.Stored.front() != '@') {
      events_->Texts.push_back({track_, tick, text.Stored});
    } else if (type == kMetaTrackName && !named_) {
      named_ = true;
      events_->TrackNames.resize(static_cast<std::size_t>(track_) + 1);
      events_->TrackNames[static_cast<std::size_t>(track_)] = text.Stored;
    }
  }

  CKarParser& parser_;
  std::int32_t track_;
  std::vector<KeptMeta>& metas_;
  std::vector<std::pair<std::uint32_t, std::int32_t>>& names_;
  std::vector<MelodyCandidate>& candidates_;
  bool named_melody_ = false;
  bool named_ = false;
  std::size_t& line_starts_;
  SongEvents* events_;
};

void CKarParser::ReadEvents(CMidiFile& midi, SongEvents* events) {
  std::size_t stored = 0;
  for (const CMidiTrack& track : midi.Tracks) stored += track.Body.size();
  // A note-on takes 3 bytes at the least and most songs hold other events
  // too; the guess stays small beside a large file.
  NoteKeys.reserve(std::min<std::size_t>(stored / 8, 1 << 14));

  std::vector<KeptMeta> metas;
  std::vector<std::pair<std::uint32_t, std::int32_t>> names;  // (event, track) of each melody name
  std::vector<MelodyCandidate> candidates;
  metas.reserve(256);
  std::size_t line_starts = 0;  // texts that begin with a slash or backslash
  for (CMidiTrack& track : midi.Tracks) {
    TrackReader reader(*this, track.Index, metas, names, candidates, line_starts, events);
    track.ReadAllEvents(reader);
  }
  // Every line but the first is begun by such a text.
  Document->Lines.reserve(std::min(line_starts, metas.size()) + 1);
  LyricTicks.reserve(metas.size());

  // The tracks were read in index order, so a stable sort by event number
  // gives the order of stepping them. Texts and melody names never act on
  // each other, so each is put in order by itself, and texts on one track
  // are in order already.
  const auto by_event = [](const KeptMeta& a, const KeptMeta& b) { return a.Event < b.Event; };
  if (!std::is_sorted(metas.begin(), metas.end(), by_event)) std::stable_sort(metas.begin(), metas.end(), by_event);
  if (!std::is_sorted(names.begin(), names.end())) std::sort(names.begin(), names.end());
  for (const KeptMeta& meta : metas) OnMetaText(meta.Track, meta.Tick, meta.Type, meta.Data);
  if (!names.empty()) MelodyTrack = names.back().second;

  // The melody track when a candidate arrived is that of the last name
  // stepped before it. Candidates come track by track, in event order.
  std::size_t before = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const MelodyCandidate& note = candidates[i];
    if (i > 0 && candidates[i - 1].Track != note.Track) before = 0;
    const std::pair<std::uint32_t, std::int32_t> at{note.Event, note.Track};
    while (before < names.size() && names[before] < at) ++before;
    if (before > 0 && names[before - 1].second == note.Track) ++MelodyTrackNotes[note.Channel];
  }
}

void CKarParser::OnMetaEvent(std::int32_t track, std::int32_t tick, std::uint8_t type, const MetaData& data) {
  OnMetaText(track, tick, type, TextOf(data));
}

void CKarParser::OnMetaText(std::int32_t track, std::int32_t tick, std::uint8_t type, const MetaData& text) {
  if (type == kMetaTrackName) {
    if (IsMelodyName(text)) MelodyTrack = track;
    return;
  }
  if (type != kMetaText || (text.Stored.empty() && text.Padding == 0)) return;
  // The text's bytes: the stored ones, then the padding.
  const auto at = [&](std::size_t i) { return i < text.Stored.size() ? text.Stored[i] : '\xFF'; };
  const std::size_t length = text.Stored.size() + text.Padding;
  if (at(0) == '@') {
    if (length >= 2) {
      const std::string_view rest = text.Stored.size() > 2 ? text.Stored.substr(2) : std::string_view{};
      OnTag(track, at(1), rest, static_cast<std::uint32_t>(length - 2 - rest.size()));
    }
    return;
  }
  // Syllables count only once the file has shown itself as karaoke, and
  // only from the lyric track once one is fixed; nothing is held back.
  if (!Info.IsKaraoke || (LyricTrack >= 0 && LyricTrack != track)) return;
  std::string_view syllable = text.Stored;
  if (at(0) == '/' || at(0) == '\\') {
    Document->AddLine(tick);
    syllable.remove_prefix(1);
  }
  Document->AddSyllable(syllable, tick, text.Padding);
  LyricTicks.push_back(tick);
}

void CKarParser::OnTag(std::int32_t track, char letter, std::string_view text, std::uint32_t padding) {
  const char tag = AsciiUpper(letter);
  if (tag == 'K') {
    // The padding holds no letters: the mark can only be in the stored text.
    if (text.find("MIDI KARAOKE FILE") != std::string_view::npos) Info.IsKaraoke = true;
    return;
  }
  if (tag != 'L' && tag != 'T' && tag != 'W') return;
  if (LyricTrack < 0) LyricTrack = track;
  Info.IsKaraoke = true;
  const auto assign = [&](std::string& field) {
    field.reserve(text.size() + padding);
    field.assign(text);
    field.append(padding, '\xFF');
  };
  if (tag == 'L') {
    assign(Info.Language);
    CharUpperBuffA(Info.Language.data(), static_cast<DWORD>(Info.Language.size()));
  } else if (tag == 'T' && (!text.empty() || padding > 0)) {
    if (Info.Title.empty()) {
      assign(Info.Title);
    } else if (Info.Author.empty()) {
      assign(Info.Author);
    }
  }
}

}  // namespace lyrscan
