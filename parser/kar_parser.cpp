#include "parser/kar_parser.h"

#include <cstring>
#include <new>

#include "parser/file_bytes.h"

namespace lyrscan {

namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoringAsciiCase(const char* text, const char* word) {
  for (; *text != '\0' && *word != '\0'; ++text, ++word) {
    if (AsciiUpper(*text) != AsciiUpper(*word)) return false;
  }
  return *text == *word;
}

}  // namespace

bool ParseKarFile(HANDLE* file, std::string& lyrics, KarInfo& info) {
  HRESULT result = S_OK;
  FileBytes bytes;
  try {
    bytes = ReadToEnd(file, result);
  } catch (const std::bad_alloc&) {
    throw Failure(E_OUTOFMEMORY);
  }
  return SUCCEEDED(result) && ParseKarBuffer(bytes.View(), lyrics, info);
}

bool ParseKarBuffer(std::span<const std::uint8_t> bytes, std::string& lyrics, KarInfo& info) {
  HRESULT result = S_OK;
  try {
    // The parser's tables are some 17 KB: too much for a host thread's stack.
    auto parser = std::make_unique<CKarParser>(bytes, lyrics, result);
    if (SUCCEEDED(result)) info = parser->Info;
  } catch (const std::bad_alloc&) {
    throw Failure(E_OUTOFMEMORY);
  }
  return SUCCEEDED(result);
}

CKarParser::CKarParser(std::span<const std::uint8_t> file, std::string& lyrics, HRESULT& result) {
  MinKeys.fill(255);
  if (FAILED(result)) return;
  CMidiFile midi(file, result);
  if (FAILED(result)) return;

  Document = std::make_unique<CLyricDocument>(midi.Division);
  while (midi.StepAllTracks(*this)) {
  }
  Document->BuildContent(lyrics);
  Document.reset();

  if (Info.Language == "RUS") Info.Charset = 204;
  Info.MelodyChannel = ChooseMelodyChannel(0);
  if (Info.MelodyChannel >= 0) ComputeKeyRange();
}

void CKarParser::OnMetaEvent(std::int32_t track, std::int32_t tick, std::uint8_t type, const char* text, std::int32_t) {
  if (type == 0x03) {
    if (EqualsIgnoringAsciiCase(text, "melody")) MelodyTrack = track;
    return;
  }
  if (type != 0x01 || text[0] == '\0') return;
  if (text[0] == '@') {
    if (text[1] != '\0') OnTag(track, text[1], text + 2);
    return;
  }
  // Syllables count only once the file has shown itself as karaoke, and
  // only from the lyric track once one is fixed; nothing is held back.
  if (!Info.IsKaraoke || (LyricTrack >= 0 && LyricTrack != track)) return;
  const char* syllable = text;
  if (text[0] == '/' || text[0] == '\\') {
    Document->AddLine(tick, text[0] == '\\');
    ++syllable;
  }
  Document->AddSyllable(syllable, tick);
  LyricTicks.push_back(tick);
}

void CKarParser::OnTag(std::int32_t track, char letter, const char* text) {
  const char tag = AsciiUpper(letter);
  if (tag == 'K') {
    if (std::strstr(text, "MIDI KARAOKE FILE") != nullptr) Info.IsKaraoke = true;
    return;
  }
  if (tag != 'L' && tag != 'T' && tag != 'W') return;
  if (LyricTrack < 0) LyricTrack = track;
  Info.IsKaraoke = true;
  if (tag == 'L') {
    Info.Language = text;
    CharUpperBuffA(Info.Language.data(), static_cast<DWORD>(Info.Language.size()));
  } else if (tag == 'T' && text[0] != '\0') {
    if (Info.Title.empty()) {
      Info.Title = text;
    } else if (Info.Author.empty()) {
      Info.Author = text;
    }
  }
}

}  // namespace lyrscan
