#include "parser/lyric_events.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace lyrscan {

namespace {

// Ticks are signed 32-bit and wrap, as the file's delta times do; a pause is
// measured in 64 bits.
std::int64_t Pause(std::int32_t from, std::int32_t to) { return std::int64_t{to} - from; }

bool IsWordByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || byte >= 0x80;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// A syllable goes on with the one before it when it starts with a small
// letter (any byte beyond ASCII counts: the code page is not known here).
bool GoesOn(std::string_view syllable) {
  if (syllable.empty()) return false;
  const auto byte = static_cast<unsigned char>(syllable.front());
  return (byte >= 'a' && byte <= 'z') || byte >= 0x80;
}

// The words of a text as runs of word bytes, in small letters, for telling
// whether two tracks carry the same words.
std::vector<std::string> Tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::string token;
  for (const char c : text) {
    if (IsWordByte(c)) {
      token += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (!token.empty()) {
      tokens.push_back(std::move(token));
      token.clear();
    }
  }
  if (!token.empty()) tokens.push_back(std::move(token));
  return tokens;
}

bool StartsLine(std::string_view text) { return !text.empty() && (text.front() == '/' || text.front() == '\\'); }

// The syllable of an event without its marks: what two copies share.
std::string_view Core(std::string_view text) {
  if (!text.empty() && (text.front() == '/' || text.front() == '\\')) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.front()) || IsLineBreak(text.front()))) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || IsLineBreak(text.back()))) text.remove_suffix(1);
  return text;
}

struct Step {
  std::int32_t Tick;
  std::string_view Text;
  bool MarksOnly;  // a copy of the syllable before it at the same tick
};

class LineBuilder {
 public:
  LineBuilder(std::int64_t beat, bool hyphen_marks, bool no_blanks, bool timed, bool feeds_end_lines)
      : beat_(beat),
        hyphen_marks_(hyphen_marks),
        no_blanks_(no_blanks),
        timed_(timed),
        feeds_end_lines_(feeds_end_lines) {}

  void Event(const Step& step) {
    std::string_view text = step.Text;
    if (!text.empty() && (text.front() == '/' || text.front() == '\\')) {
      EndLine();
      text.remove_prefix(1);
    }
    while (!text.empty()) {
      const std::size_t mark = text.find_first_of("\r\n");
      if (!step.MarksOnly) Syllable(text.substr(0, mark), step.Tick);
      if (mark == std::string_view::npos) break;
      if (text[mark] == '\r' && mark + 1 < text.size() && text[mark + 1] == '\n') {
        EndLine();
        text.remove_prefix(mark + 2);
      } else if (text[mark] == '\r') {
        EndLine();
        text.remove_prefix(mark + 1);
        return_last_ = true;  // a line feed right after it, even in the next event, is part of this line end
        continue;
      } else if (return_last_ && mark == 0) {
        text.remove_prefix(1);
      } else {
        // Where line feeds end the lines, a second one in a row ends the paragraph.
        const bool paragraph = !feeds_end_lines_ || (line_.empty() && !has_text_ && line_feed_last_);
        EndLine();
        if (paragraph && !text_.empty()) blank_pending_ = true;
        text.remove_prefix(mark + 1);
        line_feed_last_ = true;
        continue;
      }
      line_feed_last_ = false;
      return_last_ = false;
    }
  }

  LaidOutLyrics Finish() {
    EndLine();
    LaidOutLyrics out;
    out.Text = std::move(text_);
    if (!out.Text.empty()) out.Text += "\r\n";
    out.Words = CountWords(out.Text);
    return out;
  }

 private:
  void Syllable(std::string_view syllable, std::int32_t tick) {
    if (hyphen_marks_) {
      while (!syllable.empty() && syllable.back() == '-') syllable.remove_suffix(1);
    }
    if (syllable.empty()) return;
    line_feed_last_ = false;
    return_last_ = false;
    // Without marks a line ends at a pause after a word, not inside one.
    if (timed_ && has_text_ && IsBlank(line_.back()) && Pause(last_tick_, tick) >= 3 * beat_) EndLine();
    if (!has_text_ && line_.empty()) {
      if (!text_.empty() && (blank_pending_ || Pause(previous_last_tick_, tick) > 24 * beat_)) text_ += "\r\n";
      blank_pending_ = false;
    }
    if (hyphen_open_ && GoesOn(syllable)) {
      line_.pop_back();
    } else if (no_blanks_ && !line_.empty() && !hyphen_open_) {
      line_ += ' ';
    }
    line_ += syllable;
    hyphen_open_ = !hyphen_marks_ && syllable.back() == '-';
    if (std::any_of(syllable.begin(), syllable.end(), [](char c) { return !IsBlank(c); })) has_text_ = true;
    last_tick_ = tick;
  }

  void EndLine() {
    hyphen_open_ = false;
    std::string_view line = line_;
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    if (!line.empty()) {
      text_ += line;
      text_ += "\r\n";
      previous_last_tick_ = last_tick_;
    }
    line_.clear();
    has_text_ = false;
  }

  std::int64_t beat_;
  bool hyphen_marks_;
  bool no_blanks_;
  bool timed_;
  bool feeds_end_lines_;
  bool line_feed_last_ = false;  // the last mark was a line feed, no syllable since
  bool return_last_ = false;     // the last mark was a carriage return, nothing since
  std::string text_;             // the lines ended so far, each with its CR LF
  std::string line_;
  bool has_text_ = false;
  bool hyphen_open_ = false;  // the line ends in a hyphen that may join the next syllable
  bool blank_pending_ = false;
  std::int32_t last_tick_ = 0;
  std::int32_t previous_last_tick_ = 0;
};

}  // namespace

std::size_t CountWords(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  bool counted = false;
  for (const char c : text) {
    if (IsBlank(c) || IsLineBreak(c)) {
      in_word = false;
      continue;
    }
    if (!in_word) {
      in_word = true;
      counted = false;
    }
    if (!counted && IsWordByte(c)) {
      ++words;
      counted = true;
    }
  }
  return words;
}

LaidOutLyrics LayOutLyricEvents(std::span<const LyricEvent> events, std::int32_t ticks_per_beat) {
  if (events.empty()) return {};

  // Each track's steps, a repeated syllable at one tick kept for its marks.
  // The events come track by track, so each track's steps are one run.
  struct Run {
    std::int32_t Track;
    std::size_t Begin;
    std::size_t End;
  };
  std::vector<Step> all;
  all.reserve(events.size());
  std::vector<Run> runs;
  // A copy comes within a few events of its syllable, at the same tick; the
  // look-back is bounded, so a tick holding any number of events costs no
  // more per event.
  constexpr std::size_t kLookBack = 16;
  for (const LyricEvent& event : events) {
    if (runs.empty() || runs.back().Track != event.Track) runs.push_back({event.Track, all.size(), all.size()});
    Step step{event.Tick, event.Text, false};
    const std::string_view core = Core(event.Text);
    const std::size_t floor = std::max(runs.back().Begin, all.size() > kLookBack ? all.size() - kLookBack : 0);
    for (std::size_t i = all.size(); !core.empty() && i > floor && all[i - 1].Tick == event.Tick; --i) {
      Step& before = all[i - 1];
      if (before.MarksOnly || Core(before.Text) != core) continue;
      // The copy that begins a line says where the syllable goes.
      if (StartsLine(step.Text) && !StartsLine(before.Text)) std::swap(before.Text, step.Text);
      step.MarksOnly = true;
      break;
    }
    all.push_back(step);
    runs.back().End = all.size();
  }

  std::vector<Step> steps;
  if (runs.size() == 1) {
    steps = std::move(all);  // one track is taken as it is
  } else {
    // Several are weighed by their words, the most first; a track whose words
    // are mostly there already repeats one taken.
    struct Candidate {
      const Run* Steps;
      std::vector<std::string> Words;
    };
    std::vector<Candidate> candidates;
    for (const Run& run : runs) {
      std::string text;
      for (std::size_t i = run.Begin; i < run.End; ++i) {
        if (all[i].MarksOnly) continue;
        text += all[i].Text;
        text += ' ';
      }
      candidates.push_back({&run, Tokens(text)});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.Words.size() > b.Words.size(); });
    std::unordered_set<std::string> taken_words;
    std::size_t taken = 0;
    for (const Candidate& candidate : candidates) {
      if (candidate.Words.empty()) continue;
      const auto repeated = std::count_if(candidate.Words.begin(), candidate.Words.end(),
                                          [&](const std::string& word) { return taken_words.contains(word); });
      if (taken > 0 && static_cast<std::size_t>(repeated) * 2 >= candidate.Words.size()) continue;
      ++taken;
      taken_words.insert(candidate.Words.begin(), candidate.Words.end());
      steps.insert(steps.end(), all.begin() + static_cast<std::ptrdiff_t>(candidate.Steps->Begin),
                   all.begin() + static_cast<std::ptrdiff_t>(candidate.Steps->End));
    }
    if (taken > 1) {
      std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.Tick < b.Tick; });
    }
  }
  if (steps.empty()) return {};

  // The song's own conventions, from all its syllables.
  std::size_t syllables = 0;
  std::size_t hyphenated = 0;
  bool blanks = false;
  bool marks = false;
  bool returns = false;
  for (const Step& step : steps) {
    const std::string_view text = step.Text;
    if (!text.empty() && (text.front() == '/' || text.front() == '\\')) marks = true;
    if (text.find_first_of("\r\n") != std::string_view::npos) marks = true;
    if (text.find('\r') != std::string_view::npos) returns = true;
    if (text.find_first_of(" \t") != std::string_view::npos) blanks = true;
    if (step.MarksOnly || Core(text).empty()) continue;
    ++syllables;
    if (text.back() == '-') ++hyphenated;
  }
  const bool hyphen_marks = syllables > 0 && hyphenated * 2 > syllables;
  const bool no_blanks = !blanks && syllables >= 8;
  LineBuilder builder(std::max<std::int64_t>(ticks_per_beat, 1), hyphen_marks, no_blanks, !marks, !returns);
  for (const Step& step : steps) builder.Event(step);
  return builder.Finish();
}

LaidOutLyrics LayOutTextEvents(std::span<const LyricEvent> texts, std::int32_t ticks_per_beat,
                               std::int32_t skip_track) {
  constexpr std::size_t kLeastEvents = 10;
  // Most songs have all their text events on the tags' track.
  if (static_cast<std::size_t>(std::count_if(texts.begin(), texts.end(), [&](const LyricEvent& event) {
        return event.Track != skip_track;
      })) < kLeastEvents) {
    return {};
  }
  std::int32_t best_track = -1;
  std::size_t best_words = 0;
  std::size_t skipped_words = 0;
  for (std::size_t first = 0; first < texts.size();) {
    std::size_t last = first;
    std::string text;
    while (last < texts.size() && texts[last].Track == texts[first].Track) {
      text += texts[last].Text;
      text += ' ';
      ++last;
    }
    const std::size_t words = CountWords(text);
    if (texts[first].Track == skip_track) {
      skipped_words = words;
    } else if (last - first >= kLeastEvents && words > best_words) {
      best_track = texts[first].Track;
      best_words = words;
    }
    first = last;
  }
  // Where the tags' own track holds half as many words, it is the one read:
  // no need to lay out another.
  if (best_track < 0 || skipped_words * 2 >= best_words) return {};
  CLyricDocument document(ticks_per_beat);
  for (const LyricEvent& event : texts) {
    if (event.Track != best_track) continue;
    std::string_view syllable = event.Text;
    if (syllable.front() == '/' || syllable.front() == '\\') {
      document.AddLine(event.Tick);
      syllable.remove_prefix(1);
    }
    document.AddSyllable(syllable, event.Tick);
  }
  LaidOutLyrics out;
  document.BuildContent(out.Text);
  out.Words = CountWords(out.Text);
  return out;
}

}  // namespace lyrscan
