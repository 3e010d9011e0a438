// The filter through its interfaces, as the indexer's filter host and
// filter-dump tools call it.
#include "filter_module.h"

#include "parser/kar_parser.h"
#include "song/song_reading.h"
#include "tools/lyric_event_songs.h"
#include "tools/lyric_song.h"

#include <filterr.h>
#include <propkey.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

namespace lyrscan::testing {
namespace {

// Together with kContents this names the property under which the lyrics chunk is expected.
constexpr GUID kStorageProperties = {0xB725F130, 0x47EF, 0x101A, {0xA5, 0xF1, 0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC}};
constexpr PROPID kContents = 0x13;
// Either of the two attribute flags is enough to bring title and author without naming them; with
// neither, the lyrics come alone.
constexpr ULONG kIndexFlags = IFILTER_INIT_CANON_PARAGRAPHS | IFILTER_INIT_APPLY_INDEX_ATTRIBUTES |
                              IFILTER_INIT_APPLY_OTHER_ATTRIBUTES | IFILTER_INIT_INDEXING_ONLY;
// Win32 error 0xDF (223) as an HRESULT: 0x8007 in the upper half marks a Win32 code.
constexpr HRESULT kSongTooLarge = static_cast<HRESULT>(0x800700DFu);

// Empty when creation failed, which Create has by then recorded as a test failure.
ComPtr<IFilter> NewFilter() { return Create<IFilter>(CLSID_CKarFilter, IID_IFilter); }

// Returns the result of Load unchecked, so that tests of refusals can compare it. The stream is a
// temporary that dies with the return statement, so later calls work on what the filter took in
// during Load.
HRESULT LoadStream(IFilter* filter, const songs::Bytes& bytes) {
  ComPtr<IPersistStream> persist;
  EXPECT_EQ(S_OK, filter->QueryInterface(IID_IPersistStream, persist.put_void()));
  return persist->Load(MemoryStream(bytes).get());
}

// The counterpart of LoadStream for files. A song loaded this way also has a file name, from which
// the filter can fill in missing names.
HRESULT LoadPath(IFilter* filter, const std::wstring& path) {
  ComPtr<IPersistFile> persist;
  EXPECT_EQ(S_OK, filter->QueryInterface(IID_IPersistFile, persist.put_void()));
  return persist->Load(path.c_str(), STGM_READ);
}

// One chunk as the caller saw it: its property, and its text or value.
struct Chunk {
  // ExpectedChunks fills these fields by position, so their order must match its initialisers.
  ULONG id = 0;
  CHUNKSTATE state = CHUNK_TEXT;
  GUID set = GUID_NULL;
  PROPID property = 0;
  std::wstring text;
  // Expected chunks carry 0 here and in id; ExpectSameChunks checks both on the actual chunk
  // instead.
  ULONG source = 0;
  // Left out of ExpectSameChunks; the code page tests compare it themselves.
  LCID locale = 0;
};

// Drains the current text chunk through a buffer of the given size and joins the pieces. A success
// code, FILTER_S_LAST_TEXT included, does not end the loop: the filter has to say
// FILTER_E_NO_MORE_TEXT on a call of its own.
std::wstring AllText(IFilter* filter, ULONG buffer_size) {
  std::wstring text;
  std::vector<WCHAR> buffer(buffer_size);
  for (;;) {
    // In and out: the room in the buffer before the call, the units written after it. It has to be
    // set again each round, or a short piece would shrink the next request.
    ULONG length = buffer_size;
    const HRESULT hr = filter->GetText(&length, buffer.data());
    if (hr == FILTER_E_NO_MORE_TEXT) break;
    EXPECT_TRUE(hr == S_OK || hr == FILTER_S_LAST_TEXT) << std::hex << hr;
    // The expectation above doesn't leave the loop, and an error that repeats would keep it
    // running for good.
    if (FAILED(hr)) break;
    // A success without text would bring the loop no nearer to its end.
    EXPECT_GT(length, 0u);
    EXPECT_LE(length, buffer_size);
    text.append(buffer.data(), length);
  }
  return text;
}

// Walks the filter from its current place to the end, so Init must have succeeded first. Each
// chunk's text or value is fetched before the next GetChunk, which moves the filter on. A small
// buffer_size forces the lyrics through in many pieces.
std::vector<Chunk> Chunks(IFilter* filter, ULONG buffer_size = 4096) {
  std::vector<Chunk> chunks;
  for (;;) {
    STAT_CHUNK stat{};
    const HRESULT hr = filter->GetChunk(&stat);
    if (hr == FILTER_E_END_OF_CHUNKS) break;
    EXPECT_EQ(S_OK, hr);
    if (FAILED(hr)) break;
    Chunk chunk;
    chunk.id = stat.idChunk;
    chunk.state = stat.flags;
    chunk.set = stat.attribute.guidPropSet;
    chunk.property = stat.attribute.psProperty.propid;
    chunk.source = stat.idChunkSource;
    chunk.locale = stat.locale;
    // The propid read above is one member of a union and means something only when the kind says
    // so.
    EXPECT_EQ(static_cast<ULONG>(PRSPEC_PROPID), stat.attribute.psProperty.ulKind);
    if (stat.flags == CHUNK_TEXT) {
      chunk.text = AllText(filter, buffer_size);
    } else {
      PROPVARIANT* value = nullptr;
      EXPECT_EQ(S_OK, filter->GetValue(&value));
      if (value != nullptr) {
        EXPECT_EQ(VT_LPWSTR, value->vt);
        if (value->vt == VT_LPWSTR) chunk.text = value->pwszVal;
        // The caller owns both the string and the structure around it. Clearing frees the string,
        // and the structure's own memory goes after that.
        PropVariantClear(value);
        CoTaskMemFree(value);
      }
    }
    chunks.push_back(chunk);
  }
  // The end stays the end.
  STAT_CHUNK stat{};
  // Asking once more must give the same answer, not start over or fail in another way.
  EXPECT_EQ(FILTER_E_END_OF_CHUNKS, filter->GetChunk(&stat));
  return chunks;
}

// What an indexer reads of a song, in order: title, author, lyrics; each
// left out when empty.
std::vector<Chunk> ExpectedChunks(const ExpectedSong& song) {
  std::vector<Chunk> chunks;
  if (!song.title.empty()) chunks.push_back({0, CHUNK_VALUE, PKEY_Title.fmtid, PKEY_Title.pid, song.title, 0});
  if (!song.author.empty()) chunks.push_back({0, CHUNK_VALUE, PKEY_Author.fmtid, PKEY_Author.pid, song.author, 0});
  // The lyrics are the one part given as text; the names are values, read through GetValue.
  if (!song.lyrics.empty()) chunks.push_back({0, CHUNK_TEXT, kStorageProperties, kContents, song.lyrics, 0});
  return chunks;
}

void ExpectSameChunks(const std::vector<Chunk>& expected, const std::vector<Chunk>& actual) {
  // Stops before the loop can index past the shorter list. It leaves this helper alone, so the
  // calling test goes on.
  ASSERT_EQ(expected.size(), actual.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    // Numbers follow the chunks given, not the kinds: a song without a title has its author as
    // chunk 1 and its lyrics as chunk 2.
    EXPECT_EQ(i + 1, actual[i].id) << "chunk identifiers ascend from 1";
    EXPECT_EQ(actual[i].id, actual[i].source) << "no chunk is derived from another";
    EXPECT_EQ(expected[i].state, actual[i].state);
    EXPECT_TRUE(IsEqualGUID(expected[i].set, actual[i].set));
    EXPECT_EQ(expected[i].property, actual[i].property);
    EXPECT_EQ(expected[i].text, actual[i].text);
  }
}

using FilterTest = FilterModuleTest;

// The expected texts come from the parser run directly, so this shows that the filter passes them
// on unchanged by either way of loading. It can't show a mistake in the parser itself.
TEST_F(FilterTest, GivesTheParsersTitleAuthorAndLyricsByStreamAndByPath) {
  TempFolder folder;
  for (const NamedSong& song : Songs()) {
    SCOPED_TRACE(song.name);
    const ExpectedSong expected = ParsedSong(song.bytes, song.code_page);
    // Guards the comparison: if the parser found nothing, empty expectations could be met by a
    // filter that gives nothing.
    ASSERT_FALSE(expected.title.empty());
    ASSERT_NE(std::wstring::npos, expected.lyrics.find(L"\r\n")) << "lines end in CR LF";

    ComPtr<IFilter> by_stream = NewFilter();
    ASSERT_EQ(S_OK, LoadStream(by_stream.get(), song.bytes));
    // Starts with all bits set, so the zero checked below must have been written by Init.
    ULONG flags = 0xFFFFFFFFu;
    ASSERT_EQ(S_OK, by_stream->Init(kIndexFlags, 0, nullptr, &flags));
    EXPECT_EQ(0u, flags);
    ExpectSameChunks(ExpectedChunks(expected), Chunks(by_stream.get()));

    ComPtr<IFilter> by_path = NewFilter();
    // Each round writes the same file name again. The name can't leak into the result, because a
    // song with a title keeps it.
    ASSERT_EQ(S_OK, LoadPath(by_path.get(), folder.Write(L"song.kar", song.bytes)));
    ASSERT_EQ(S_OK, by_path->Init(kIndexFlags, 0, nullptr, &flags));
    ExpectSameChunks(ExpectedChunks(expected), Chunks(by_path.get()));
  }
}

TEST_F(FilterTest, DecodesEachSongInItsOwnCodePageAndLocale) {
  // Known texts, not the parser's, so that a wrong code page shows; Russian
  // songs are word-broken as Russian.
  const LCID russian = MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), SORT_DEFAULT);
  // The locale expected wherever the text isn't Russian, whatever the machine's setting is.
  const LCID user = GetUserDefaultLCID();
  struct Case {
    const char* song;
    std::wstring title;
    LCID locale;
  } const cases[] = {
      {"vo-pole-beryoza.kar",
       L"\u0412\u043e \u043f\u043e\u043b\u0435 \u0431\u0435\u0440\u0451\u0437\u0430 "
       L"\u0441\u0442\u043e\u044f\u043b\u0430",
       russian},
      {"generated Latin", L"Caf\u00e9 No\u00ebl", user},
      {"generated Cyrillic", L"\u041a\u0430\u043b\u0438\u043d\u043a\u0430", russian},
      {"generated UTF-8", L"\u00c7a va, \u00e7a va", user},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.song);
    // The songs are looked up by name, so these must match the names given in Songs(); the
    // assertion below catches one that no longer does.
    const auto song =
        std::find_if(Songs().begin(), Songs().end(), [&](const NamedSong& s) { return s.name == test.song; });
    ASSERT_NE(Songs().end(), song);
    ComPtr<IFilter> filter = NewFilter();
    ASSERT_EQ(S_OK, LoadStream(filter.get(), song->bytes));
    ASSERT_EQ(S_OK, filter->Init(kIndexFlags, 0, nullptr, nullptr));
    const std::vector<Chunk> chunks = Chunks(filter.get());
    ASSERT_FALSE(chunks.empty());
    // Each of these songs has a title, which makes it the first chunk.
    EXPECT_EQ(test.title, chunks[0].text);
    // The locale belongs to the whole song: title and author carry it as well as the lyrics.
    for (const Chunk& chunk : chunks) EXPECT_EQ(test.locale, chunk.locale);
  }
}

// A song that does not say its code page is read in the one its text is
// in, as the command's --codepage auto reads it; a guess that would change
// no character keeps 1252.
TEST_F(FilterTest, FindsTheCodePageOfASongThatDoesNotSayIt) {
  const LCID russian = MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), SORT_DEFAULT);
  const LCID japanese = MAKELCID(MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT), SORT_DEFAULT);
  // Greek, Hebrew and Polish get this too, although their code pages are detected: among these
  // cases, a locale of its own comes with Russian and Japanese.
  const LCID user = GetUserDefaultLCID();
  // In the first case text and tag disagree, and the text must win. In the dash case the single
  // byte above ASCII, 0x96, is an en dash in 1251 as well as in 1252, so it is no evidence for
  // Russian and the user's locale stays.
  struct Case {
    const char* name;
    unsigned code_page;  // the song's text is written in it
    const char* language;
    std::string title;
    std::string words;
    LCID locale;
  } const cases[] = {
      {"Russian tagged English", 1251, "ENG", "Подмосковные вечера",
       "Не слышны в саду даже шорохи\nВсё здесь замерло до утра\nЕсли б знали вы, как мне дороги\n"
       "Подмосковные вечера",
       russian},
      {"Japanese", 932, "", "さくら さくら",
       "さくら さくら\nやよいの空は\n見わたす限り\nかすみか雲か\n匂いぞ出ずる\nいざや いざや\n見にゆかん", japanese},
      {"French", 1252, "", "À la claire fontaine",
       "À la claire fontaine\nM'en allant promener\nJ'ai trouvé l'eau si belle\nQue je m'y suis baigné\n"
       "Il y a longtemps que je t'aime\nJamais je ne t'oublierai",
       user},
      {"English with a dash", 1252, "", "Theme – Part One", "It's time for fun – come and join", user},
      {"Polish", 1250, "", "Płonie ognisko",
       "Płonie ognisko i szumią knieje\ndrużynowy jest wśród nas\nopowiada starą gawędę\n"
       "bohaterski wskrzesza czas\nZaświeć nam, zaświeć gwiazdo",
       user},
      {"Greek", 1253, "", "Σαν σήμερα",
       "Η μέρα που γεννήθηκες\nήταν μια μέρα φωτεινή\nτα πουλιά τραγουδούσαν\nκαι ο ήλιος χαμογελούσε\n"
       "όλη η γειτονιά γιόρταζε",
       user},
      {"Hebrew", 1255, "", "הבה נגילה", "הבה נגילה הבה נגילה\nהבה נגילה ונשמחה\nהבה נרננה הבה נרננה\nעורו אחים בלב שמח",
       user},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    songs::LyricSong lyric_song;
    lyric_song.title = test.title;
    // Plain ASCII reads the same in each of these code pages and adds the author chunk, which puts
    // the lyrics at index 2.
    lyric_song.author = "Folk";
    lyric_song.language = test.language;
    lyric_song.code_page = test.code_page;
    lyric_song.words = test.words;
    lyric_song.tune = {60, 62, 64, 65, 67};
    ComPtr<IFilter> filter = NewFilter();
    // Encode turns the UTF-8 literals into the case's code page while the song is built.
    ASSERT_EQ(S_OK, LoadStream(filter.get(), songs::MakeLyricSong(lyric_song, Encode)));
    ASSERT_EQ(S_OK, filter->Init(kIndexFlags, 0, nullptr, nullptr));
    const std::vector<Chunk> chunks = Chunks(filter.get());
    ASSERT_EQ(3u, chunks.size());
    EXPECT_EQ(Widen(CP_UTF8, test.title), chunks[0].text);
    // The first line is enough to show the decoding, and it avoids comparing line breaks, which
    // the filter gives as CR LF. For words without a line break, find returns npos and substr
    // takes them all.
    const std::string first_line = test.words.substr(0, test.words.find('\n'));
    EXPECT_NE(std::wstring::npos, chunks[2].text.find(Widen(CP_UTF8, first_line))) << "lyrics read right";
    EXPECT_EQ(test.locale, chunks[2].locale);
  }
}

// The songs of the corpus whose text is in another script than their tags
// say, with the code page they are in; 0 for the others.
UINT MisreadCorpusSong(const std::filesystem::path& file, const SongReading& song) {
  // Songs are recognised by file name alone, wherever in the corpus they lie.
  const std::wstring name = file.filename().wstring();
  if (name == L"kakdela_song_20.kar") return 1251;  // Russian words tagged English
  // Vietnamese words, in their lyric events; without those, a title that
  // 1252 reads the same.
  for (const wchar_t* vietnamese :
       {L"dwm_du_am.mid", L"dwm_em_da_yeu_anh.mid", L"dwm_tinh_em_con_mai.mid", L"dwminv_ao_lua_ha_dong.mid"}) {
    // Without lyrics the function falls through to 0, and the test then expects 1252.
    if (name == vietnamese && !song.Lyrics.empty()) return 1258;
  }
  return 0;
}

// Over the corpus, detection changes the text only of the songs whose words
// are in another script than their tags say; every other song reads as the
// tag and UTF-8 rules read it.
TEST_F(FilterTest, DetectionChangesOnlyTheMisreadSongsOfTheCorpus) {
  if (!HasCorpus()) GTEST_SKIP() << "LYRSCAN_CORPUS is not set";
  int songs_read = 0;
  for (const wchar_t* kind : {L"kar", L"mid"}) {
    for (const std::wstring& path : CorpusFiles(kind)) {
      SCOPED_TRACE(::testing::PrintToString(path));
      // Binary mode keeps CR LF pairs and other bytes as they are; a translated byte would damage
      // the MIDI data.
      std::ifstream in(std::filesystem::path(path), std::ios::binary);
      const songs::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The shared song reading's narrow texts, which the filter decodes.
      const SongReading song = ReadSongBytes(bytes);
      // Files the reading doesn't accept are passed over and not counted. The filter's refusals
      // have a test of their own.
      if (!song.Parsed) continue;
      const KarInfo& info = song.Info;
      const std::string& lyrics = song.Lyrics;
      ComPtr<IFilter> filter = NewFilter();
      ASSERT_EQ(S_OK, LoadStream(filter.get(), bytes));
      ASSERT_EQ(S_OK, filter->Init(kIndexFlags, 0, nullptr, nullptr));
      std::wstring text;
      // A line feed after each chunk keeps the borders visible, so text that slips from one chunk
      // into the next shows as a difference.
      for (const Chunk& chunk : Chunks(filter.get())) text += chunk.text + L"\n";
      ++songs_read;
      // With MB_ERR_INVALID_CHARS a malformed sequence makes the call return 0. An empty part
      // returns 0 too, though nothing in it is malformed, so it is let through separately.
      const auto utf8 = [](const std::string& part) {
        return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, part.data(), static_cast<int>(part.size()), nullptr,
                                   0) > 0 ||
               part.empty();
      };
      // Judged on the tags as the parser found them; the expected text below uses the names of the
      // song reading.
      const std::string all = info.Title + info.Author + lyrics;
      // Plain char may be signed, and then a byte such as 0xE9 would be negative and pass for
      // ASCII without the cast.
      const bool all_ascii =
          std::all_of(all.begin(), all.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      const UINT misread = MisreadCorpusSong(path, song);
      // The order decides: a Russian tag wins over valid UTF-8, and UTF-8 wins over the list of
      // misread songs. One malformed part rules UTF-8 out for all three. Pure ASCII is valid UTF-8
      // too, but falls through to the later choices, where its characters come out the same.
      const UINT code_page = info.Charset == kRussianCharset                                       ? 1251
                             : !all_ascii && utf8(info.Title) && utf8(info.Author) && utf8(lyrics) ? CP_UTF8
                             : misread != 0                                                        ? misread
                                                                                                   : 1252;
      // Built as the filter's text was: title, author, lyrics, each followed by a line feed and
      // left out when empty.
      std::wstring expected;
      for (const std::string* part : {&song.Title, &song.Author, &lyrics})
        if (!part->empty()) expected += Widen(code_page, *part) + L"\n";
      EXPECT_EQ(expected, text);
      if (misread == 1251) {
        // A phrase known beforehand, since the comparison above decodes with a page this test
        // chose itself.
        EXPECT_NE(std::wstring::npos, text.find(L"\u041d\u0430 \u0437\u0430\u0440\u0435")) << "На заре";
      }
    }
  }
  // A corpus without a readable song would otherwise pass with nothing compared.
  if (songs_read == 0) GTEST_SKIP() << "no song in the corpus";
}

// Loaded by stream, so that no file name can fill the gaps. A MIDI file with neither words nor
// names is still accepted: Load and Init succeed, and the first GetChunk reports the end.
TEST_F(FilterTest, LeavesOutWhatTheSongLacks) {
  struct Case {
    const char* name;
    songs::Bytes bytes;
    std::vector<PROPID> properties;  // of the chunks, in order
  } const cases[] = {
      {"no title, no author", TaggedSong("", ""), {kContents}},
      {"title only", TaggedSong("Alone", ""), {PKEY_Title.pid, kContents}},
      {"plain MIDI: no lyrics, no tags", PlainMidi(), {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ComPtr<IFilter> filter = NewFilter();
    ASSERT_EQ(S_OK, LoadStream(filter.get(), test.bytes));
    ASSERT_EQ(S_OK, filter->Init(kIndexFlags, 0, nullptr, nullptr));
    // Compared as a list, so a wrong order or an extra chunk fails as well as a lacking one.
    std::vector<PROPID> properties;
    for (const Chunk& chunk : Chunks(filter.get())) properties.push_back(chunk.property);
    EXPECT_EQ(test.properties, properties);
  }
}

// Titles and authors come trimmed; a song that names no title takes its
// names from the file's name when it is read from a file.
TEST_F(FilterTest, TrimsNamesAndTakesMissingOnesFromTheFileName) {
  // The same bytes are loaded both ways, and a row shows what the file name adds. "The Band -
  // Hello World.kar" gives the author before the dash and the title after it. A title of blanks
  // counts as none, yet the author from the tag stays. A name without a dash gives a title and no
  // author.
  struct Case {
    const char* name;
    songs::Bytes bytes;
    std::wstring file;
    std::wstring stream_title, stream_author;  // "" where there is no chunk
    std::wstring path_title, path_author;
  } const cases[] = {
      {"tags with blanks and line breaks", TaggedSong(" Lonely \r\n", "\tAkon "), L"song.kar", L"Lonely", L"Akon",
       L"Lonely", L"Akon"},
      {"no tags, the file named artist - title", TaggedSong("", ""), L"The Band - Hello World.kar", L"", L"",
       L"Hello World", L"The Band"},
      {"a blank title tag, a bare file name", TaggedSong("   ", "Someone"), L"Evening Song.mid", L"", L"Someone",
       L"Evening Song", L"Someone"},
      {"a file name in Cyrillic", TaggedSong("", ""), L"\u041a\u0430\u043b\u0438\u043d\u043a\u0430.midi", L"", L"",
       L"\u041a\u0430\u043b\u0438\u043d\u043a\u0430", L""},
  };
  // Runs Init and reads all chunks; a name without a chunk stays empty. The property number is
  // enough to tell the chunks apart here, as title, author and contents have different ones.
  const auto names = [](IFilter* filter) {
    std::pair<std::wstring, std::wstring> found;
    EXPECT_EQ(S_OK, filter->Init(kIndexFlags, 0, nullptr, nullptr));
    for (const Chunk& chunk : Chunks(filter)) {
      if (chunk.property == PKEY_Title.pid) found.first = chunk.text;
      if (chunk.property == PKEY_Author.pid) found.second = chunk.text;
    }
    return found;
  };
  TempFolder folder;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ComPtr<IFilter> by_stream = NewFilter();
    ASSERT_EQ(S_OK, LoadStream(by_stream.get(), test.bytes));
    EXPECT_EQ(std::make_pair(test.stream_title, test.stream_author), names(by_stream.get()));
    ComPtr<IFilter> by_path = NewFilter();
    // Here the file's name is part of the input, so each case is written under its own.
    ASSERT_EQ(S_OK, LoadPath(by_path.get(), folder.Write(test.file, test.bytes)));
    EXPECT_EQ(std::make_pair(test.path_title, test.path_author), names(by_path.get()));
  }
}

// Songs whose words are in standard lyric events, in each shape real files
// use: the filter gives the words as the shared song reading lays them out,
// never twice, by stream and by path.
TEST_F(FilterTest, GivesTheWordsOfLyricEvents) {
  TempFolder folder;
  for (const songs::LyricEventFixture& fixture : songs::LyricEventFixtures()) {
    SCOPED_TRACE(fixture.name);
    const std::wstring lyrics = Widen(CP_UTF8, fixture.lyrics);
    // Empty lyrics would leave no chunk, and the fixture would prove nothing about the words.
    ASSERT_FALSE(lyrics.empty());
    for (const bool by_path : {false, true}) {
      ComPtr<IFilter> filter = NewFilter();
      // The fixed name song.mid may supply a title, but Init without attribute flags keeps it out
      // of the chunks.
      ASSERT_EQ(S_OK, by_path ? LoadPath(filter.get(), folder.Write(L"song.mid", fixture.bytes))
                              : LoadStream(filter.get(), fixture.bytes));
      ASSERT_EQ(S_OK, filter->Init(0, 0, nullptr, nullptr));  // the contents alone
      // Seven units per piece make longer lyrics cross several GetText calls, where repeated or
      // dropped words would show in the joined text.
      const std::vector<Chunk> chunks = Chunks(filter.get(), 7);
      ASSERT_EQ(1u, chunks.size());
      EXPECT_EQ(lyrics, chunks[0].text);
    }
  }
}

TEST_F(FilterTest, RefusesWhatIsNotAMidiFile) {
  const songs::Bytes text = {'p', 'l', 'a', 'i', 'n', ' ', 't', 'e', 'x', 't'};
  // The right tag, but a header that states a length of 2, where the MIDI format calls for 6, and
  // ends there.
  const songs::Bytes short_header = {'M', 'T', 'h', 'd', 0, 0, 0, 2, 0, 1};
  songs::Bytes wrong_tag = TaggedSong("Title", "Author");
  // Turns the leading MThd into MXhd and leaves the rest of the song intact, so the refusal rests
  // on the tag.
  wrong_tag[1] = 'X';
  struct Case {
    const char* name;
    songs::Bytes bytes;
  } const cases[] = {{"empty", {}}, {"text", text}, {"header too short", short_header}, {"damaged tag", wrong_tag}};
  TempFolder folder;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ComPtr<IFilter> by_stream = NewFilter();
    EXPECT_EQ(FILTER_E_UNKNOWNFORMAT, LoadStream(by_stream.get(), test.bytes));
    EXPECT_EQ(E_FAIL, by_stream->Init(kIndexFlags, 0, nullptr, nullptr)) << "nothing was loaded";
    ComPtr<IFilter> by_path = NewFilter();
    EXPECT_EQ(FILTER_E_UNKNOWNFORMAT, LoadPath(by_path.get(), folder.Write(L"bad.kar", test.bytes)));
  }
  ComPtr<IFilter> filter = NewFilter();
  // A file that can't be opened keeps its system error, so a caller can tell it from one in the
  // wrong format.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), LoadPath(filter.get(), folder.Path() + L"\\none.kar"));
}

// The same lyrics must come out whole for each buffer size, from one unit up to 65536. The size of
// 1 works as long as the first song has no character of two units, since such a character needs
// room for both.
TEST_F(FilterTest, GivesTheTextInPiecesThatFitTheBuffer) {
  const NamedSong& song = Songs().front();
  const ExpectedSong expected = ParsedSong(song.bytes, song.code_page);
  for (const ULONG size : {1u, 3u, 64u, 1u << 16}) {
    SCOPED_TRACE(size);
    ComPtr<IFilter> filter = NewFilter();
    ASSERT_EQ(S_OK, LoadStream(filter.get(), song.bytes));
    // Contents only, as a caller without attribute flags asks.
    ASSERT_EQ(S_OK, filter->Init(0, 0, nullptr, nullptr));
    STAT_CHUNK stat{};
    ASSERT_EQ(S_OK, filter->GetChunk(&stat));
    ASSERT_EQ(CHUNK_TEXT, stat.flags);
    EXPECT_EQ(expected.lyrics, AllText(filter.get(), size));
    WCHAR buffer[4];
    ULONG length = 4;
    // The end of the text is a lasting state: AllText has already met this code once.
    EXPECT_EQ(FILTER_E_NO_MORE_TEXT, filter->GetText(&length, buffer)) << "and again";
    // The lyrics were the one chunk, because Init had no attribute flags.
    EXPECT_EQ(FILTER_E_END_OF_CHUNKS, filter->GetChunk(&stat));
  }
}

// Lyrics with characters outside the Basic Multilingual Plane, each two
// UTF-16 units, at every offset from a piece's end.
songs::Bytes SongOfTwoUnitCharacters() {
  // Forty syllables, each with zero to three letters before its character, shift the pairs against
  // any fixed piece size.
  songs::MidiBuilder midi(480);
  songs::TrackBuilder& words = midi.AddTrack();
  words.Text(0, "@KMIDI KARAOKE FILE").Text(0, "@LENG").Text(0, "@TClefs");
  const char* const clef = "\xF0\x9D\x84\x9E";       // U+1D11E
  const char* const note = "\xF0\x9F\x8E\xB5";       // U+1F3B5
  const char* const ideograph = "\xF0\xA0\x80\x80";  // U+20000
  std::string syllable = "\\";
  for (int i = 0; i < 40; ++i) {
    // The first four are the clef, "a" and the note, "aa" and the ideograph, "aaa" and the clef:
    // 2, 3, 4 and 5 units. Letters repeat every four syllables and characters every three, so the
    // combinations keep changing.
    syllable += std::string(static_cast<std::size_t>(i % 4), 'a') + (i % 3 == 0 ? clef : i % 3 == 1 ? note : ideograph);
    if (i % 5 == 4) syllable += " ";
    words.Text(120, syllable);
    // A new line starts after every tenth syllable. The slash set after the last one is dropped
    // with the loop.
    syllable = i % 10 == 9 ? "/" : "";
  }
  words.EndOfTrack();
  return midi.Build();
}

// In the text clef, "a", note, a full piece of four units would end on the first half of the note.
// The filter has to stop after three and begin the next piece with the whole note.
TEST_F(FilterTest, NeverSplitsACharacterOfTwoUnitsAcrossPieces) {
  const songs::Bytes song = SongOfTwoUnitCharacters();
  const std::wstring lyrics = ParsedSong(song, CP_UTF8).lyrics;
  // Makes sure the pairs came through the parser; without them the checks on piece borders would
  // pass for nothing.
  ASSERT_NE(std::wstring::npos, lyrics.find(L"\U0001D11E"));
  for (const ULONG size : {2u, 3u, 4u, 5u, 7u, 100u}) {
    SCOPED_TRACE(size);
    ComPtr<IFilter> filter = NewFilter();
    ASSERT_EQ(S_OK, LoadStream(filter.get(), song));
    ASSERT_EQ(S_OK, filter->Init(0, 0, nullptr, nullptr));
    STAT_CHUNK stat{};
    ASSERT_EQ(S_OK, filter->GetChunk(&stat));
    std::wstring text;
    std::vector<WCHAR> buffer(size);
    // Reads piece by piece itself, because AllText would hide where one piece ends and the next
    // begins.
    for (;;) {
      ULONG length = size;
      const HRESULT hr = filter->GetText(&length, buffer.data());
      if (hr == FILTER_E_NO_MORE_TEXT) break;
      ASSERT_EQ(S_OK, hr);
      ASSERT_GT(length, 0u);
      ASSERT_LE(length, size);
      EXPECT_FALSE(IS_LOW_SURROGATE(buffer[0])) << "a piece starts on the second half of a pair at " << text.size();
      EXPECT_FALSE(IS_HIGH_SURROGATE(buffer[length - 1])) << "a piece ends on half a pair at " << text.size();
      text.append(buffer.data(), length);
    }
    EXPECT_EQ(lyrics, text);
  }

  // Room for one unit: the text up to a pair, which then needs room for two.
  ComPtr<IFilter> filter = NewFilter();
  ASSERT_EQ(S_OK, LoadStream(filter.get(), song));
  ASSERT_EQ(S_OK, filter->Init(0, 0, nullptr, nullptr));
  STAT_CHUNK stat{};
  ASSERT_EQ(S_OK, filter->GetChunk(&stat));
  // Holds two units although the first calls offer only one, so the same buffer can take the pair
  // at the end.
  WCHAR buffer[2];
  ULONG length = 1;
  std::wstring text;
  // One unit at a time until a call gives something other than S_OK, which should be the first
  // pair.
  while (filter->GetText(&length, buffer) == S_OK) {
    text.append(buffer, length);
    length = 1;
  }
  EXPECT_EQ(lyrics.substr(0, text.size()), text);
  // Shows that reading stopped exactly in front of a pair, not earlier and not in the middle of
  // it.
  ASSERT_TRUE(IS_HIGH_SURROGATE(lyrics[text.size()]));
  // The failed call had the length in hand too, so it is set afresh before each attempt.
  length = 1;
  // Refusing must not use anything up: the next call, with room for two, still gets the same pair.
  EXPECT_EQ(E_INVALIDARG, filter->GetText(&length, buffer));
  length = 2;
  ASSERT_EQ(S_OK, filter->GetText(&length, buffer));
  EXPECT_EQ(lyrics.substr(text.size(), 2), std::wstring(buffer, length));
}

// One filter is led through its states in order, and each expectation depends on the calls before
// it: nothing loaded, loaded, before the first chunk, on a value, on text, past the end. Moving a
// line changes what the later ones test.
TEST_F(FilterTest, AnswersCallsOutOfTurnWithTheDocumentedCodes) {
  ComPtr<IFilter> filter = NewFilter();
  STAT_CHUNK stat{};
  EXPECT_EQ(E_FAIL, filter->Init(kIndexFlags, 0, nullptr, nullptr)) << "Init before Load";
  ASSERT_EQ(S_OK, LoadStream(filter.get(), TaggedSong("Title", "Author")));
  EXPECT_EQ(E_FAIL, filter->GetChunk(&stat)) << "GetChunk before Init";
  // The refusal must leave the song loaded, since the next Init is expected to succeed without
  // another Load.
  EXPECT_EQ(E_INVALIDARG, filter->Init(0, 1, nullptr, nullptr)) << "a count without attributes";
  ASSERT_EQ(S_OK, filter->Init(kIndexFlags, 0, nullptr, nullptr));

  WCHAR buffer[16];
  ULONG length = 16;
  PROPVARIANT* value = nullptr;
  // Init alone selects no chunk, so there is nothing yet to read text or a value from.
  EXPECT_EQ(FILTER_E_NO_TEXT, filter->GetText(&length, buffer)) << "before the first chunk";
  EXPECT_EQ(FILTER_E_NO_VALUES, filter->GetValue(&value)) << "before the first chunk";

  ASSERT_EQ(S_OK, filter->GetChunk(&stat));  // the title, a value
  ASSERT_EQ(CHUNK_VALUE, stat.flags);
  length = 16;
  EXPECT_EQ(FILTER_E_NO_TEXT, filter->GetText(&length, buffer)) << "on a value chunk";
  // The caller owns the value now and frees its contents and then its memory.
  ASSERT_EQ(S_OK, filter->GetValue(&value));
  PropVariantClear(value);
  CoTaskMemFree(value);
  // A value chunk gives its value once. The pointer still holds the freed address from before, so
  // the null checked next must have been written by the filter.
  EXPECT_EQ(FILTER_E_NO_MORE_VALUES, filter->GetValue(&value)) << "a second time";
  EXPECT_EQ(nullptr, value);

  ASSERT_EQ(S_OK, filter->GetChunk(&stat));  // the author
  ASSERT_EQ(S_OK, filter->GetChunk(&stat));  // the lyrics, text
  ASSERT_EQ(CHUNK_TEXT, stat.flags);
  EXPECT_EQ(FILTER_E_NO_VALUES, filter->GetValue(&value)) << "on a text chunk";
  length = 0;
  // No room is a wrong argument and must not be mistaken for the end of the text.
  EXPECT_EQ(E_INVALIDARG, filter->GetText(&length, buffer)) << "a buffer with room for nothing";
  // The lyrics haven't been read at all, yet GetChunk moves past them: a caller may leave a chunk
  // unread.
  EXPECT_EQ(FILTER_E_END_OF_CHUNKS, filter->GetChunk(&stat));
  length = 16;
  EXPECT_EQ(FILTER_E_NO_TEXT, filter->GetText(&length, buffer)) << "past the end";

  // Init again starts over with the same chunks.
  ASSERT_EQ(S_OK, filter->Init(kIndexFlags, 0, nullptr, nullptr));
  // Title, author and lyrics once more, from the song still loaded.
  EXPECT_EQ(3u, Chunks(filter.get()).size());
}

TEST_F(FilterTest, GivesTheAttributesTheCallerNames) {
  const FULLPROPSPEC title{PKEY_Title.fmtid, {PRSPEC_PROPID, {PKEY_Title.pid}}};
  const FULLPROPSPEC author{PKEY_Author.fmtid, {PRSPEC_PROPID, {PKEY_Author.pid}}};
  const FULLPROPSPEC contents{kStorageProperties, {PRSPEC_PROPID, {kContents}}};
  // Pairs the title's property set with another property's number. A filter that compared the set
  // alone would answer with the title.
  const FULLPROPSPEC other{PKEY_Title.fmtid, {PRSPEC_PROPID, {PKEY_Language.pid}}};
  // Named attributes replace the flags: the author alone comes back although the flags would bring
  // all three. Their order in the list doesn't matter, so contents and title still come as title
  // and contents.
  struct Case {
    const char* name;
    ULONG flags;
    std::vector<FULLPROPSPEC> attributes;
    std::vector<PROPID> properties;
  } const cases[] = {
      {"no attribute flags: contents alone", IFILTER_INIT_CANON_PARAGRAPHS, {}, {kContents}},
      {"index attributes", IFILTER_INIT_APPLY_INDEX_ATTRIBUTES, {}, {PKEY_Title.pid, PKEY_Author.pid, kContents}},
      {"other attributes", IFILTER_INIT_APPLY_OTHER_ATTRIBUTES, {}, {PKEY_Title.pid, PKEY_Author.pid, kContents}},
      {"the author alone, over the flags", kIndexFlags, {author}, {PKEY_Author.pid}},
      {"contents and title, in the filter's order", 0, {contents, title}, {PKEY_Title.pid, kContents}},
      {"a property the song lacks", 0, {other}, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ComPtr<IFilter> filter = NewFilter();
    ASSERT_EQ(S_OK, LoadStream(filter.get(), TaggedSong("Title", "Author")));
    // Without attributes the count is 0 and the list is null; a count without a list is refused,
    // as the test of calls out of turn shows.
    ASSERT_EQ(S_OK, filter->Init(test.flags, static_cast<ULONG>(test.attributes.size()),
                                 test.attributes.empty() ? nullptr : test.attributes.data(), nullptr));
    std::vector<PROPID> properties;
    for (const Chunk& chunk : Chunks(filter.get())) properties.push_back(chunk.property);
    EXPECT_EQ(test.properties, properties);
  }
}

TEST_F(FilterTest, RefusesAStreamItCannotReadOrThatNoSongFills) {
  using Content = ShapedStream::Content;
  // 64 MiB, or 67108864 bytes. The endless cases may ask for one byte more, which is what it takes
  // to tell a stream of exactly that size from a longer one.
  constexpr unsigned long long kCap = 64ull << 20;
  struct Case {
    const char* name;
    ShapedStream::Shape shape;
    HRESULT result;
    // An upper limit on the sum of all requests, whatever the reads brought. For the failing
    // stream it is 65536 bytes, so the filter may not go on asking after the error.
    unsigned long long most_requested;
  } const cases[] = {
      {"endless", {Content::kEndless}, kSongTooLarge, kCap + 1},
      {"endless, claims a terabyte", {Content::kEndless, 0xFFFFFFFFu, false, 1ull << 40}, kSongTooLarge, kCap + 1},
      {"failing", {Content::kFailing}, STG_E_READFAULT, 64ull << 10},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Declared before the filter, so it outlives it. Its Release only counts down and frees
    // nothing.
    ShapedStream stream(test.shape);
    ComPtr<IFilter> filter = NewFilter();
    ComPtr<IPersistStream> persist;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_IPersistStream, persist.put_void()));
    EXPECT_EQ(test.result, persist->Load(&stream));
    EXPECT_LE(stream.Requested(), test.most_requested);
    // The stream starts with a count of 1 for its owner, so any other number means an unpaired
    // AddRef or Release.
    EXPECT_EQ(1, stream.References()) << "the filter keeps no reference to the stream";
  }
}

// A stream's size is a hint and its reads may come a byte at a time: the
// song is what the reads bring, up to the end.
TEST_F(FilterTest, ReadsTheWholeStreamHoweverItIsCutAndWhateverSizeItStates) {
  using Content = ShapedStream::Content;
  const NamedSong& song = Songs().front();
  const ULONGLONG size = song.bytes.size();
  // A stated size of ten bytes would cut the song if it were taken as the limit, and a terabyte
  // could not be set aside in advance. Reads of one or seven bytes end short of the request with
  // S_FALSE long before the song does.
  struct Case {
    const char* name;
    ShapedStream::Shape shape;
  } const cases[] = {
      {"a byte per read, no size", {Content::kBytes, 1}},
      {"seven bytes per read, states ten bytes", {Content::kBytes, 7, false, 10}},
      {"states its size exactly", {Content::kBytes, 0xFFFFFFFFu, false, size}},
      {"states nothing", {Content::kBytes, 0xFFFFFFFFu, false, 0}},
      {"claims a terabyte", {Content::kBytes, 0xFFFFFFFFu, false, 1ull << 40}},
      {"a byte per read, claims a terabyte", {Content::kBytes, 1, false, 1ull << 40}},
  };
  // One expectation for all rows: neither the cutting nor the stated size may change a single
  // chunk.
  const std::vector<Chunk> expected = ExpectedChunks(ParsedSong(song.bytes, song.code_page));
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ShapedStream stream(test.shape, song.bytes);
    ComPtr<IFilter> filter = NewFilter();
    ComPtr<IPersistStream> persist;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_IPersistStream, persist.put_void()));
    ASSERT_EQ(S_OK, persist->Load(&stream));
    ASSERT_EQ(S_OK, filter->Init(kIndexFlags, 0, nullptr, nullptr));
    ExpectSameChunks(expected, Chunks(filter.get()));
  }
}

// Whatever a Load fails on, the song before it is gone: Init fails rather
// than serve its text as the new file's.
TEST_F(FilterTest, AFailedLoadLeavesNothingLoaded) {
  TempFolder folder;
  const std::wstring song = folder.Write(L"song.kar", TaggedSong("Earlier", "Song"));
  const std::wstring garbage = folder.Write(L"garbage.kar", songs::Bytes{'n', 'o', 't', ' ', 'M', 'I', 'D', 'I'});
  // Builds a loader for the table. It copies the shape and the bytes, because the arguments are
  // gone by the time it is called, and makes a fresh stream at its start for each call.
  const auto stream_of = [](ShapedStream::Shape shape, songs::Bytes bytes) {
    return [=](IFilter* filter) {
      ShapedStream stream(shape, bytes);
      ComPtr<IPersistStream> persist;
      EXPECT_EQ(S_OK, filter->QueryInterface(IID_IPersistStream, persist.put_void()));
      return persist->Load(&stream);
    };
  };
  // The same for a file: the path is copied into the loader, so the table can outlive the
  // argument.
  const auto file_of = [](std::wstring path) { return [=](IFilter* filter) { return LoadPath(filter, path); }; };
  struct Case {
    const char* name;
    // One type for both kinds of loader, so streams and files share the loop below.
    std::function<HRESULT(IFilter*)> load;
    HRESULT result;
  } const cases[] = {
      {"a stream of garbage", stream_of({}, {'M', 'T', 'h', 'd', 0, 0}), FILTER_E_UNKNOWNFORMAT},
      {"a stream that fails", stream_of({ShapedStream::Content::kFailing}, {}), STG_E_READFAULT},
      {"a file of garbage", file_of(garbage), FILTER_E_UNKNOWNFORMAT},
      {"a missing file", file_of(folder.Path() + L"\\none.kar"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ComPtr<IFilter> filter = NewFilter();
    // A good song first, so that there is something the failed Load could wrongly leave behind.
    ASSERT_EQ(S_OK, LoadPath(filter.get(), song));
    ASSERT_EQ(S_OK, filter->Init(kIndexFlags, 0, nullptr, nullptr));
    STAT_CHUNK stat{};
    ASSERT_EQ(S_OK, filter->GetChunk(&stat));  // mid-way through the earlier song

    EXPECT_EQ(test.result, test.load(filter.get()));
    // Checked before Init, to show that the failed Load itself ended the session.
    EXPECT_EQ(E_FAIL, filter->GetChunk(&stat)) << "the earlier session is over";
    EXPECT_EQ(E_FAIL, filter->Init(kIndexFlags, 0, nullptr, nullptr)) << "nothing is loaded";
    ComPtr<IPersistFile> file;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_IPersistFile, file.put_void()));
    LPOLESTR current = nullptr;
    // The earlier load was from a file, so its path has to go along with its texts.
    EXPECT_EQ(S_FALSE, file->GetCurFile(&current)) << "no file";
    CoTaskMemFree(current);
  }
}

TEST_F(FilterTest, NamesItsClassAndTheFileItLoaded) {
  TempFolder folder;
  const std::wstring path = folder.Write(L"song.kar", TaggedSong("Title", "Author"));
  ComPtr<IFilter> filter = NewFilter();
  ComPtr<IPersistFile> file;
  ASSERT_EQ(S_OK, filter->QueryInterface(IID_IPersistFile, file.put_void()));
  ComPtr<IPersist> persist;
  // IPersist is the common base of the stream and file interfaces and is asked for by its own
  // identifier.
  ASSERT_EQ(S_OK, filter->QueryInterface(IID_IPersist, persist.put_void()));
  CLSID class_id = GUID_NULL;
  EXPECT_EQ(S_OK, persist->GetClassID(&class_id));
  EXPECT_TRUE(IsEqualCLSID(CLSID_CKarFilter, class_id));

  LPOLESTR current = nullptr;
  // S_FALSE is a success code that means there is no current file. A string may come back with it
  // all the same, so it is freed like the real path.
  EXPECT_EQ(S_FALSE, file->GetCurFile(&current)) << "no file yet";
  CoTaskMemFree(current);
  ASSERT_EQ(S_OK, file->Load(path.c_str(), STGM_READ));
  ASSERT_EQ(S_OK, file->GetCurFile(&current));
  // With a std::wstring on one side this compares characters, not addresses.
  EXPECT_EQ(path, current);
  CoTaskMemFree(current);
  EXPECT_EQ(S_FALSE, file->IsDirty());
  EXPECT_EQ(E_NOTIMPL, file->Save(path.c_str(), TRUE)) << "the filter never writes";
}

TEST_F(FilterTest, FiltersOnEightThreadsAtOnce) {
  std::vector<std::vector<Chunk>> expected;
  // Worked out before any thread starts. The threads share these lists and the songs without a
  // lock, because they only read them.
  for (const NamedSong& song : Songs()) expected.push_back(ExpectedChunks(ParsedSong(song.bytes, song.code_page)));
  std::vector<std::thread> threads;
  // The threads report through this counter, and the test looks at it once they have finished.
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 8; ++t) {
    // The number t is copied because the loop goes on changing it. The rest is captured by
    // reference and stays alive, as the threads are joined before the test returns.
    threads.emplace_back([&, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int round = 0; round < 40; ++round) {
        // Eight threads of 40 rounds make 320 runs. The offset t starts neighbouring threads on
        // different songs: in round 0, thread 0 takes song 0 and thread 1 song 1.
        const std::size_t index = static_cast<std::size_t>(t + round) % Songs().size();
        ComPtr<IFilter> filter = NewFilter();
        // An assertion would leave only the thread's function, so a failed step is counted and the
        // round given up.
        if (!filter || FAILED(LoadStream(filter.get(), Songs()[index].bytes)) ||
            FAILED(filter->Init(kIndexFlags, 0, nullptr, nullptr))) {
          ++mismatches;
          continue;
        }
        // Pieces of 97 units make longer lyrics take several calls, which gives the threads more
        // chance to overlap inside the filter.
        const std::vector<Chunk> chunks = Chunks(filter.get(), 97);
        // The counts must agree before texts are compared, or the index could run past the
        // expected list.
        bool same = chunks.size() == expected[index].size();
        for (std::size_t i = 0; same && i < chunks.size(); ++i) same = chunks[i].text == expected[index][i].text;
        if (!same) ++mismatches;
      }
      // Each round's filter was released when the round ended, so no object of this thread is left
      // when COM closes.
      CoUninitialize();
    });
  }
  // Waits for every thread, so the count is final and the fixture's check for live objects finds
  // none still in use.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, mismatches.load());
}

}  // namespace
}  // namespace lyrscan::testing
