/*
 * Feeds the filter tests from both ends: it builds song bytes and streams for the filter to load,
 * and works out the UTF-16 texts the filter should give back. A song's texts go from UTF-8 through
 * Encode into its code page. ParsedSong later widens the parser's narrow texts with that same
 * page, so the two must be passed on together. The loaded DLL and the song list are built on first
 * use and shared by the tests. The fixture checks the DLL before each test and its live objects
 * after it.
 */
#include "filter_module.h"

#include <algorithm>
#include <cstring>

#include "parser/kar_parser.h"
#include "tools/demo_song_book.h"
#include "tools/song_generator.h"

namespace lyrscan::testing {

const InprocServer& FilterModule::Get() {
  // A static local is initialised once even when several threads arrive together, as the
  // eight-thread test needs.
  static const InprocServer loaded(BesideTest(L"lyrscanfilter.dll"), Unload::kNever);
  return loaded;
}

ComPtr<IStream> MemoryStream(const songs::Bytes& bytes) {
  // A movable block of zero bytes would come back discarded, so an empty song still gets one byte.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size() ? bytes.size() : 1);
  if (!bytes.empty()) {
    void* data = GlobalLock(memory);
    std::memcpy(data, bytes.data(), bytes.size());
    GlobalUnlock(memory);
  }
  ComPtr<IStream> stream;
  // TRUE hands the block to the stream, which frees it on its last release.
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(memory, TRUE, stream.put()));
  ULARGE_INTEGER size;
  size.QuadPart = bytes.size();
  // The stream starts out as large as the block, which may exceed the song. An empty song would
  // otherwise read as one byte.
  stream->SetSize(size);
  return stream;
}

STDMETHODIMP ShapedStream::QueryInterface(REFIID iid, void** object) {
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IStream) || IsEqualIID(iid, IID_ISequentialStream)) {
    *object = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP ShapedStream::Read(void* data, ULONG size, ULONG* read) {
  // Counted before any outcome is decided, so failed and short reads add their full request too.
  requested_ += size;
  if (read != nullptr) *read = 0;
  if (shape_.content == Content::kFailing) return STG_E_READFAULT;
  // With 20 bytes left, a piece of 7 and requests of 64, the reads bring 7, 7, 6 and then 0.
  // Endless content ignores bytes_ and is limited by the request and the piece.
  const ULONG count = shape_.content == Content::kEndless
                          ? std::min(size, shape_.piece)
                          : static_cast<ULONG>(std::min<std::size_t>({size, shape_.piece, bytes_.size() - position_}));
  if (shape_.content == Content::kEndless) {
    std::memset(data, 0, count);
  } else {
    std::memcpy(data, bytes_.data() + position_, count);
    position_ += count;
  }
  if (read != nullptr) *read = count;
  // A short read gives S_FALSE even when more bytes follow, so a reader that takes S_FALSE for the
  // end cuts the song.
  return count < size ? S_FALSE : S_OK;
}

STDMETHODIMP ShapedStream::Stat(STATSTG* stat, DWORD) {
  if (shape_.stat_fails) return E_NOTIMPL;
  *stat = STATSTG{};
  stat->type = STGTY_STREAM;
  // Reported as given, whether or not it matches bytes_.
  stat->cbSize.QuadPart = shape_.stated_size;
  return S_OK;
}

std::wstring Widen(UINT code_page, const std::string& text) {
  // MultiByteToWideChar treats a length of zero as an error.
  if (text.empty()) return {};
  // The first call measures and the second fills. With an explicit length, no terminator is
  // counted or written.
  const int size = MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

ExpectedSong ParsedSong(const songs::Bytes& bytes, UINT code_page) {
  std::string lyrics;
  KarInfo info;
  EXPECT_TRUE(ParseKarBuffer(bytes, lyrics, info));
  return {Widen(code_page, info.Title), Widen(code_page, info.Author), Widen(code_page, info.Language),
          Widen(code_page, lyrics)};
}

// UTF-8 to a Windows code page, as the demo-songs tool writes its songs.
std::string Encode(std::string_view utf8, unsigned code_page) {
  const std::wstring wide = Widen(CP_UTF8, std::string(utf8));
  // Empty text measures as zero and comes out as an empty string.
  const int size =
      WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), size, nullptr, nullptr);
  return narrow;
}

namespace {

// The texts must already be in the song's code page; they are passed on as they are.
songs::Bytes GeneratedSong(std::uint32_t seed, const std::string& title, const std::string& author,
                           const std::string& language) {
  songs::SongShape shape;
  shape.seed = seed;
  shape.syllables = 60;
  shape.title = title;
  shape.author = author;
  shape.language = language;
  return songs::GenerateSong(shape);
}

}  // namespace

const std::vector<NamedSong>& Songs() {
  static const std::vector<NamedSong> songs = [] {
    std::vector<NamedSong> all;
    for (const songs::DemoSong& demo : songs::DemoSongs())
      all.push_back({demo.file, songs::MakeLyricSong(demo.song, Encode), demo.song.code_page});
    all.push_back(
        {"generated Latin", GeneratedSong(7, Encode("Café Noël", 1252), Encode("Zoë Brontë", 1252), "FRA"), 1252});
    all.push_back(
        {"generated Cyrillic", GeneratedSong(8, Encode("Калинка", 1251), Encode("Иван Ларионов", 1251), "rus"), 1251});
    all.push_back({"generated UTF-8", GeneratedSong(9, "Ça va, ça va", "Jürgen Groß", "DEU"), CP_UTF8});
    songs::Bytes cut = GeneratedSong(10, "Cut Short", "Nobody", "ENG");
    // Multiplying first keeps the integer division useful: 900 bytes become 600, while 2 / 3 alone
    // is 0.
    cut.resize(cut.size() * 2 / 3);
    all.push_back({"cut off", cut, 1252});
    return all;
  }();
  return songs;
}

// Title and author both go out as @T and differ only in their order, so an author given without a
// title would stand in the title's place.
songs::Bytes TaggedSong(const std::string& title, const std::string& author, const std::string& language) {
  songs::MidiBuilder midi(480);
  songs::TrackBuilder& words = midi.AddTrack();
  words.Text(0, "@KMIDI KARAOKE FILE").Text(0, "@L" + language);
  if (!title.empty()) words.Text(0, "@T" + title);
  if (!author.empty()) words.Text(0, "@T" + author);
  // The backslash opens a paragraph and the slash a new line, which makes two lines of "Twinkle".
  for (const char* syllable : {"\\Twin", "kle ", "/twin", "kle"}) words.Text(480, syllable);
  words.EndOfTrack();
  return midi.Build();
}

void FilterModuleTest::SetUp() {
  // A fatal failure here skips the test body, which could do nothing without the DLL.
  ASSERT_NE(nullptr, FilterModule::Get().Handle())
      << "lyrscanfilter.dll did not load from " << ::testing::PrintToString(FilterModule::Get().Path());
}

void FilterModuleTest::TearDown() {
  // The test body's locals are gone by now, so its smart pointers have already let go of their
  // objects.
  EXPECT_EQ(S_OK, FilterModule::Get().CanUnloadNow()) << "an object, factory reference or lock is still alive";
}

}  // namespace lyrscan::testing
