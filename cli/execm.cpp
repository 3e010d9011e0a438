#include "cli/execm.h"

#include <algorithm>
#include <new>
#include <string>
#include <string_view>

#include "cli/html_output.h"
#include "cli/terminal_text.h"

namespace lyrscan::cli {

namespace {

// "name: length" is a few dozen bytes; a longer line is not a field line.
constexpr std::size_t kMaxFieldLine = 512;

enum class Read { kDone, kEnd, kCutOff, kMalformed };

// One line without its '\n' (and a '\r' before it). kEnd when the input ends
// before the line's first byte, kCutOff when it ends inside the line.
Read ReadLine(std::istream& in, std::string& line) {
  line.clear();
  for (;;) {
    const int c = in.get();
    if (c == std::char_traits<char>::eof()) return line.empty() ? Read::kEnd : Read::kCutOff;
    if (c == '\n') break;
    if (line.size() == kMaxFieldLine) return Read::kMalformed;
    line += static_cast<char>(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return Read::kDone;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Splits "name: length" (the colon may be missing, as the indexer's own
// reader allows).
bool ParseFieldLine(std::string_view line, std::string& name, std::size_t& length) {
  const auto name_end = std::find_if(line.begin(), line.end(), IsBlank);
  name.assign(line.begin(), name_end);
  if (!name.empty() && name.back() == ':') name.pop_back();
  if (name.empty()) return false;
  std::string_view rest(name_end, line.end());
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && IsBlank(rest.back())) rest.remove_suffix(1);
  if (rest.empty() || rest.size() > 18) return false;  // 18 digits cannot overflow
  length = 0;
  for (const char c : rest) {
    if (c < '0' || c > '9') return false;
    length = length * 10 + static_cast<std::size_t>(c - '0');
  }
  return true;
}

struct Request {
  bool has_filename = false;
  std::string filename;
  std::string oversized;  // the name of a field too long to keep, if any
};

// Reads past `length` bytes in bounded steps; false when the input ends first.
bool Skip(std::istream& in, std::size_t length) {
  constexpr std::size_t kStep = 1 << 20;
  while (length > 0) {
    const std::size_t step = std::min(length, kStep);
    in.ignore(static_cast<std::streamsize>(step));
    if (static_cast<std::size_t>(in.gcount()) != step) return false;
    length -= step;
  }
  return true;
}

Read ReadRequest(std::istream& in, Request& request, std::string& problem) {
  std::string line;
  std::string name;
  std::string value;
  for (bool first = true;; first = false) {
    const Read line_read = ReadLine(in, line);
    if (line_read == Read::kEnd) {
      if (first) return Read::kEnd;
      problem = "the request was cut off";
      return Read::kCutOff;
    }
    if (line_read == Read::kCutOff) {
      problem = "the request was cut off";
      return Read::kCutOff;
    }
    if (line_read == Read::kMalformed) {
      problem = "a field line longer than " + std::to_string(kMaxFieldLine) + " bytes";
      return Read::kMalformed;
    }
    if (line.empty()) return Read::kDone;
    std::size_t length = 0;
    if (!ParseFieldLine(line, name, length)) {
      problem = "not a field line: \"" + line + "\"";
      return Read::kMalformed;
    }
    if (length > kMaxExecmField) {
      if (!Skip(in, length)) {
        problem = "the request was cut off";
        return Read::kCutOff;
      }
      request.oversized = name;
      continue;
    }
    value.resize(length);
    in.read(value.data(), static_cast<std::streamsize>(length));
    if (static_cast<std::size_t>(in.gcount()) != length) {
      problem = "the request was cut off";
      return Read::kCutOff;
    }
    if (name == "filename") {
      request.has_filename = true;
      request.filename = value;
    }
  }
}

void PutField(Output& out, std::string_view name, std::string_view value) {
  out.Write(name);
  out.Write(": " + std::to_string(value.size()) + "\n");
  out.Write(value);
}

// The answer's fields, without the empty line that ends it.
void Answer(const Request& request, Output& out) {
  if (!request.oversized.empty()) {
    PrintError("--execm: the request's field \"" + EscapeControls(request.oversized) + "\" is longer than " +
               std::to_string(kMaxExecmField) + " bytes");
    PutField(out, "Fileerror", "");
    return;
  }
  if (!request.has_filename) {
    PrintError("--execm: a request without a file name");
    PutField(out, "Fileerror", "");
    return;
  }
  if (request.filename.empty()) {  // the next document of the same file: there is none
    PutField(out, "Eofnow", "");
    return;
  }
  std::string html;
  try {
    const SongDocument song = ReadSongDocument(request.filename);
    if (!song.ok) {
      PrintError(EscapeControls(request.filename) + ": " + song.error);
      PutField(out, "Fileerror", "");
      return;
    }
    html = SongHtml(song.text);
  } catch (const std::bad_alloc&) {
    PrintError(EscapeControls(request.filename) + ": Not enough memory");
    PutField(out, "Fileerror", "");
    return;
  }
  PutField(out, "Document", html);
  PutField(out, "Mimetype", "text/html");
  PutField(out, "Eofnext", "");
}

}  // namespace

int ServeExecm(std::istream& in, Output& out) {
  for (;;) {
    Request request;
    std::string problem;
    switch (ReadRequest(in, request, problem)) {
      case Read::kEnd: return out.Finish(0);
      case Read::kCutOff:
      case Read::kMalformed: PrintError("--execm: " + EscapeControls(problem)); return out.Finish(1);
      case Read::kDone: break;
    }
    Answer(request, out);
    out.Write("\n");
    if (!out.Flush()) return out.Finish(0);
  }
}

}  // namespace lyrscan::cli
