// The indexing request: what the host receives, and every failure with its
// code and message. Requests on many threads at once: stress_test.cpp.
#include <cstring>
#include <thread>
#include <vector>

#include "server.h"
#include "watchdog.h"

namespace lyrscan::testing {
namespace {

using testhost::CEventFactory;
using testhost::EventRecord;
using testhost::HostBehaviour;

// A host factory owned by the test.
struct Host {
  explicit Host(const HostBehaviour& behaviour = {}) : owner(CEventFactory::Create(behaviour)) {}

  // A wrong number of events is recorded as a failure without stopping the test. With no event at
  // all the caller gets an empty record, so it can still follow the pointer.
  std::shared_ptr<EventRecord> OnlyEvent() const {
    const auto events = factory->Events();
    EXPECT_EQ(1u, events.size());
    return events.empty() ? std::make_shared<EventRecord>() : events.front();
  }

  // Members are initialised in the order of their declaration, so owner has to stand before
  // factory, which borrows its pointer. The reference in owner keeps the factory alive as long as
  // the Host.
  const ComPtr<CEventFactory> owner;
  CEventFactory* const factory = owner.get();
};

// Whether nobody else holds the file open: it opens without sharing.
bool OpensExclusively(const std::wstring& path) {
  // A share mode of 0 makes the open fail while another handle has the file open for reading or
  // writing. Asking for both kinds of access also makes it fail when that handle does not share
  // them.
  const UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  return static_cast<bool>(file);
}

HRESULT HandleFile(const std::wstring& path, IDispatch* factory) {
  // The length is passed on its own, so the string is copied by size and not up to a first null.
  // The caller keeps ownership of a string argument in COM, so it is freed here after the call.
  UniqueBstr path_string(SysAllocStringLen(path.data(), static_cast<UINT>(path.size())));
  return CreateIndexer()->HandleFile(path_string.get(), factory);
}

class RequestTest : public ServerTest {
 protected:
  // The error source expected below is the registered program name, so the key has to exist for
  // the whole suite. The one test that removes it puts it back.
  static void SetUpTestSuite() { RegisterProgId(); }
  static void TearDownTestSuite() { RemoveClassKey(); }
};

// How the host or the file goes wrong, and what the request must answer.
struct FailureCase {
  const char* name;
  HostBehaviour host;
  bool null_factory;
  // kLockedForWriting names the same song as kSong, but the test holds a writing handle on it
  // during the request.
  enum File { kSong, kMissing, kText, kPlainMidi, kEmpty, kLockedForWriting } file;
  HRESULT code;
  const wchar_t* description;
  // Counts calls of NewEvent that reached the host, so it is 1 even where the call failed or gave
  // no event.
  size_t events_created;
};

// The cases follow the request through its steps: factory, event, file, lyrics, Send. A failure
// code given by the host comes back unchanged, while a NewEvent that succeeds without a usable
// event becomes E_UNEXPECTED. A missing file still counts one event, which shows that the event is
// made before the file is opened.
const FailureCase kFailures[] = {
    {"null factory", {}, true, FailureCase::kSong, E_NOINTERFACE, L"No event factory", 0},
    {"no IEventFactory",
     {.answers_event_factory = false},
     false,
     FailureCase::kSong,
     E_NOINTERFACE,
     L"No event factory",
     0},
    {"NewEvent fails",
     {.new_event_result = static_cast<HRESULT>(0x80041234)},
     false,
     FailureCase::kSong,
     static_cast<HRESULT>(0x80041234),
     L"Unable to create event",
     1},
    {"NewEvent gives no event",
     {.new_event_gives_null = true},
     false,
     FailureCase::kSong,
     E_UNEXPECTED,
     L"Event does not implement IGoogleDesktopSearchEvent",
     1},
    {"event without the event interface",
     {.event_answers_search_event = false},
     false,
     FailureCase::kSong,
     E_UNEXPECTED,
     L"Event does not implement IGoogleDesktopSearchEvent",
     1},
    {"missing file",
     {},
     false,
     FailureCase::kMissing,
     HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
     L"Cannot open file",
     1},
    {"file open for writing elsewhere",
     {},
     false,
     FailureCase::kLockedForWriting,
     HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION),
     L"Cannot open file",
     1},
    {"text file", {}, false, FailureCase::kText, E_ABORT, L"This file contains no lyrics", 1},
    {"MIDI file without karaoke tags", {}, false, FailureCase::kPlainMidi, E_ABORT, L"This file contains no lyrics", 1},
    {"empty file", {}, false, FailureCase::kEmpty, E_ABORT, L"This file contains no lyrics", 1},
    {"Send fails",
     {.send_result = static_cast<HRESULT>(0x80045678)},
     false,
     FailureCase::kSong,
     static_cast<HRESULT>(0x80045678),
     L"Send failed",
     1},
};

TEST_F(RequestTest, EveryFailureReturnsItsCodeAndDescribesItself) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    // The missing-file case keeps this path; the others replace it with a file they write.
    std::wstring path = folder_.Path() + L"\\missing.kar";
    switch (c.file) {
      case FailureCase::kSong:
      case FailureCase::kLockedForWriting: path = folder_.Write(L"song.kar", KaraokeSong("Title", "Author")); break;
      case FailureCase::kText: path = folder_.Write(L"notes.kar", std::string("not a song\r\n")); break;
      case FailureCase::kPlainMidi: path = folder_.Write(L"plain.kar", PlainMidi()); break;
      case FailureCase::kEmpty: path = folder_.Write(L"empty.kar", songs::Bytes{}); break;
      case FailureCase::kMissing: break;
    }
    UniqueFile writer;
    if (c.file == FailureCase::kLockedForWriting) {
      // This handle shares both reading and writing, so it would not itself stop a reader. The
      // sharing violation comes from the request, which does not accept another writer; one that
      // did would succeed here.
      writer.reset(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_TRUE(writer);
    }
    {
      // The inner block destroys the host before the objects left alive are counted at the end of
      // the round.
      Host host(c.host);
      EXPECT_EQ(c.code, HandleFile(path, c.null_factory ? nullptr : host.factory));

      const ErrorRecord error = TakeErrorInfo();
      ASSERT_TRUE(error.present);
      EXPECT_EQ(c.description, error.description);
      EXPECT_EQ(L"lyrscan.KarIndexer.1", error.source);
      EXPECT_TRUE(IsEqualGUID(IID_IKarIndexer, error.iid));
      EXPECT_EQ(L"", error.help_file);
      EXPECT_EQ(0u, error.help_context);

      const auto events = host.factory->Events();
      EXPECT_EQ(c.events_created, events.size());
      // Only a failing Send saw the properties; no other failure sends.
      const bool reaches_send = c.host.send_result != S_OK;
      for (const auto& event : events) {
        EXPECT_EQ(reaches_send ? 6u : 0u, event->properties.size());
        EXPECT_EQ(reaches_send ? std::vector<LONG>{1} : std::vector<LONG>{}, event->sends);
      }
      // The one reference left is the Host's own; a higher count would mean that the request had
      // not released the factory.
      EXPECT_EQ(1, host.factory->References()) << "the request kept the factory";
    }
    // The test's own handle has to go first, or the exclusive open below would fail because of it
    // in the locked case.
    writer.reset();
    // The request closed the file: it can be opened without sharing.
    if (c.file != FailureCase::kMissing) {
      EXPECT_TRUE(OpensExclusively(path)) << "the file was left open";
    }
    // The factory went with the Host, so an object still alive here is one whose reference was
    // never released.
    EXPECT_EQ(0, testhost::LiveHostObjects());
  }
}

TEST_F(RequestTest, SendsTheSixPropertiesInOrderThenSendsOnce) {
  const std::wstring path = folder_.Write(L"song.kar", KaraokeSong("Morning Song", "A. Writer"));
  Host host;
  ASSERT_EQ(S_OK, HandleFile(path, host.factory));

  const auto event = host.OnlyEvent();
  // The class identifier in registry form: braced, upper case, 38 long.
  const std::wstring& id = event->component_id;
  // 32 digits, 4 hyphens and 2 braces make 38. CLSIDFromString would also accept lower case, so
  // the letters are checked on their own.
  ASSERT_EQ(38u, id.size());
  EXPECT_EQ(std::wstring::npos, id.find_first_not_of(L"{}-0123456789ABCDEF")) << id;
  CLSID parsed{};
  ASSERT_EQ(S_OK, CLSIDFromString(id.c_str(), &parsed));
  EXPECT_TRUE(IsEqualCLSID(CLSID_CKarIndexer, parsed));
  EXPECT_EQ(L"Google.Desktop.File", event->schema);
  const std::vector<std::wstring> calls = {L"SetProperty uri",
                                           L"SetProperty last_modified_time",
                                           L"SetProperty title",
                                           L"SetProperty author",
                                           L"SetProperty format",
                                           L"SetProperty content",
                                           L"Send 1"};
  // Properties and Send share one list, so this also proves that Send came last and that nothing
  // was set twice.
  EXPECT_EQ(calls, event->calls);
  const VARTYPE types[] = {VT_BSTR, VT_DATE, VT_BSTR, VT_BSTR, VT_BSTR, VT_BSTR};
  ASSERT_EQ(6u, event->properties.size());
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(types[i], event->properties[i].type) << i;
  EXPECT_EQ(L"Morning Song", event->properties[2].text);
  EXPECT_EQ(L"A. Writer", event->properties[3].text);
  EXPECT_EQ(L"text/plain", event->properties[4].text);
  EXPECT_NE(std::wstring::npos, event->properties[5].text.find(L"Twin")) << event->properties[5].text;
}

TEST_F(RequestTest, FileIsClosedBeforeTheHostHearsOfIt) {
  const std::wstring path = folder_.Write(L"song.kar", KaraokeSong("Title", "Author"));
  // The callback runs inside the request, during SetProperty, and counts each time the file cannot
  // be opened exclusively. Looking only after the request would miss a file closed late.
  int open_while_sending = 0;
  Host host({.on_set_property = [&](const testhost::RecordedProperty&) {
    if (!OpensExclusively(path)) ++open_while_sending;
  }});
  ASSERT_EQ(S_OK, HandleFile(path, host.factory));
  // Shows that properties did arrive, so that the zero below does not merely mean that nothing was
  // sent.
  EXPECT_EQ(6u, host.OnlyEvent()->properties.size());
  EXPECT_EQ(0, open_while_sending) << "the file was still open while the host received properties";
}

TEST_F(RequestTest, UriIsThePathAsPassed) {
  folder_.Write(L"Song.KAR", KaraokeSong("Title", "Author"));
  // Other letter case and forward slashes still name the file; the host
  // gets back exactly what it sent.
  std::wstring path = folder_.Path() + L"/sONG.kar";
  // This also turns the separators of the folder part, so the whole path differs in form from the
  // one the file was written under.
  for (wchar_t& c : path) {
    if (c == L'\\') c = L'/';
  }
  Host host;
  ASSERT_EQ(S_OK, HandleFile(path, host.factory));
  EXPECT_EQ(path, host.OnlyEvent()->properties.at(0).text);
}

TEST_F(RequestTest, LastModifiedTimeIsUtc) {
  TIME_ZONE_INFORMATION zone{};
  GetTimeZoneInformation(&zone);
  // With a bias of 0, local time and UTC are equal, and a request that sent local time would pass
  // unnoticed.
  ASSERT_NE(0, zone.Bias) << "the test needs a local time that differs from UTC (TZ)";

  const std::wstring path = folder_.Write(L"song.kar", KaraokeSong("Title", "Author"));
  // The third field is the day of the week, which the conversion ignores: this is 4 March 2021,
  // 05:06:07.
  const SYSTEMTIME utc = {2021, 3, 0, 4, 5, 6, 7, 0};
  FILETIME written{};
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &written));
  {
    // The right to write attributes is enough for SetFileTime. The handle closes at the end of the
    // block, before the request opens the file.
    const UniqueFile file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &written));
  }

  Host host;
  ASSERT_EQ(S_OK, HandleFile(path, host.factory));
  double expected = 0;
  // SystemTimeToVariantTime takes a pointer to a time that is not const, so it gets a copy.
  SYSTEMTIME copy = utc;
  ASSERT_TRUE(SystemTimeToVariantTime(&copy, &expected));
  const auto& date = host.OnlyEvent()->properties.at(1);
  ASSERT_EQ(VT_DATE, date.type);
  EXPECT_DOUBLE_EQ(expected, date.date);
}

// Missing tags must not shorten the list: both properties are still sent, as empty strings and not
// as empty variants, so the later ones keep their places.
TEST_F(RequestTest, SongWithoutTitleTagsSendsEmptyTitleAndAuthor) {
  const std::wstring path = folder_.Write(L"song.kar", KaraokeSong("", ""));
  Host host;
  ASSERT_EQ(S_OK, HandleFile(path, host.factory));
  const auto event = host.OnlyEvent();
  ASSERT_EQ(6u, event->properties.size());
  EXPECT_EQ(VT_BSTR, event->properties[2].type);
  EXPECT_EQ(L"", event->properties[2].text);
  EXPECT_EQ(VT_BSTR, event->properties[3].type);
  EXPECT_EQ(L"", event->properties[3].text);
}

TEST_F(RequestTest, TextIsWidenedWithTheThreadsCodePage) {
  // "Привет" in Windows-1251, the code page of a Russian thread locale.
  const std::string title = "\xCF\xF0\xE8\xE2\xE5\xF2";
  const std::wstring path = folder_.Write(L"song.kar", KaraokeSong(title, "Author"));
  const LCID before = GetThreadLocale();
  ASSERT_TRUE(SetThreadLocale(MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), SORT_DEFAULT)));
  Host host;
  const HRESULT hr = HandleFile(path, host.factory);
  // Put back before the first check that can leave the test, or a failure would hand the Russian
  // locale to the tests that follow on this thread.
  SetThreadLocale(before);
  ASSERT_EQ(S_OK, hr);
  // Six bytes give six characters; the first, CF, becomes U+041F. Under a Western code page it
  // would be a Latin letter.
  EXPECT_EQ(L"\u041F\u0440\u0438\u0432\u0435\u0442", host.OnlyEvent()->properties.at(2).text);
}

TEST_F(RequestTest, PathOutsideTheCodePageDoesNotOpenALookAlike) {
  // "a.kar" exists; "ā.kar" must not be narrowed to it by a best-fit mapping.
  folder_.Write(L"a.kar", KaraokeSong("Title", "Author"));
  Host host;
  EXPECT_TRUE(FAILED(HandleFile(folder_.Path() + L"\\\u0101.kar", host.factory)));
  EXPECT_EQ(L"Cannot open file", TakeErrorInfo().description);
  // The code alone would not show whether the other song had been read; the empty list shows that
  // nothing was sent for it.
  EXPECT_TRUE(host.OnlyEvent()->sends.empty());
}

// Names that differ only in characters one code page has and another lacks,
// or that no code page has, each under a thread locale whose code page is not
// the system's: every request reads the file it names.
TEST_F(RequestTest, EachPathOpensTheFileItNames) {
  // The titles are plain ASCII and differ, so the title received tells which file was really read,
  // whatever the code page.
  struct Named {
    const wchar_t* name;
    const char* title;
  };
  const Named files[] = {
      {L"\u00E9.kar", "E acute"},                  // é: in the Western code page, not the Cyrillic one
      {L"\u0439.kar", "Short i"},                  // й: in the Cyrillic code page, not the Western one
      {L"\u6B4C\U0001F3A4\u0101.kar", "Nowhere"},  // 歌🎤ā: no code page spells it whole
  };
  // All of them exist before the first request, so a name changed on its way could also open one
  // of its neighbours.
  for (const Named& file : files) folder_.Write(file.name, KaraokeSong(file.title, "Author"));

  // The thread's locale is put back however the test ends.
  const struct KeptLocale {
    LCID locale = GetThreadLocale();
    // A destructor does this because the assertions in the loops return from the test at once.
    ~KeptLocale() { SetThreadLocale(locale); }
  } kept;
  // Two languages and three files give six requests, so each of the first two names meets both a
  // code page that has its letter and one that lacks it.
  for (const LANGID language : {MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT)}) {
    ASSERT_TRUE(SetThreadLocale(MAKELCID(language, SORT_DEFAULT)));
    for (const Named& file : files) {
      SCOPED_TRACE(::testing::Message() << file.title << " with thread language " << language);
      const std::wstring path = folder_.Path() + L"\\" + file.name;
      Host host;
      EXPECT_EQ(S_OK, HandleFile(path, host.factory));
      const auto event = host.OnlyEvent();
      ASSERT_EQ(6u, event->properties.size());
      EXPECT_EQ(path, event->properties[0].text);
      // Widening char by char is correct only because the titles are ASCII.
      EXPECT_EQ(std::wstring(file.title, file.title + std::strlen(file.title)), event->properties[2].text);
    }
  }
}

// Paths that open something other than a disk file: devices under their
// old names in any folder, a pipe whose writer never writes, the console.
// Each is refused at once, where a read could wait for ever.
TEST_F(RequestTest, OnlyDiskFilesAreRead) {
  // The process number keeps test programs that run at the same time from meeting on one pipe
  // name.
  const std::wstring pipe_path = L"\\\\.\\pipe\\lyrscan-silent-" + std::to_wstring(GetCurrentProcessId());
  const UniqueFile pipe(
      CreateNamedPipeW(pipe_path.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
  ASSERT_TRUE(pipe);
  const std::wstring paths[] = {
      folder_.Path() + L"\\aux.kar",
      folder_.Path() + L"\\com1.kar",
      folder_.Path() + L"\\nul.kar",
      folder_.Path() + L"\\nul",
      pipe_path,
      L"CONIN$",
  };
  for (const std::wstring& path : paths) {
    SCOPED_TRACE(::testing::PrintToString(path));
    Host host;
    HRESULT result = S_OK;
    ErrorRecord error;
    const bool returned = ReturnsWithin("the request", [&] {
      // Error information belongs to a thread, so it is taken in the same function as the request,
      // on whichever thread that runs.
      result = HandleFile(path, host.factory);
      error = TakeErrorInfo();
    });
    // Without a return there is no result to check, so the loop goes on to the next path.
    if (!returned) continue;
    EXPECT_TRUE(FAILED(result)) << std::hex << result;
    EXPECT_EQ(L"Cannot open file", error.description);
    // The event had been created by then, as OnlyEvent expects one, but it received nothing.
    EXPECT_TRUE(host.OnlyEvent()->properties.empty());
    EXPECT_TRUE(host.OnlyEvent()->sends.empty());
  }
}

TEST_F(RequestTest, FailingSetPropertyDoesNotStopTheRequest) {
  const std::wstring path = folder_.Write(L"song.kar", KaraokeSong("Title", "Author"));
  // The host still records each property it refuses, so the count of six shows that the request
  // goes on after the first refusal and after each later one.
  Host host({.set_property_fails = true});
  EXPECT_EQ(S_OK, HandleFile(path, host.factory));
  const auto event = host.OnlyEvent();
  EXPECT_EQ(6u, event->properties.size());
  EXPECT_EQ(std::vector<LONG>{1}, event->sends);
}

TEST_F(RequestTest, SuccessLeavesTheThreadsErrorInformationAlone) {
  ComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(S_OK, CreateErrorInfo(create.put()));
  create->SetDescription(const_cast<LPOLESTR>(L"earlier error"));
  ComPtr<IErrorInfo> earlier;
  ASSERT_EQ(S_OK, create->QueryInterface(IID_IErrorInfo, earlier.put_void()));
  // Leaves an error on this thread, as an earlier call of the host might have done.
  SetErrorInfo(0, earlier.get());

  const std::wstring path = folder_.Write(L"song.kar", KaraokeSong("Title", "Author"));
  Host host;
  ASSERT_EQ(S_OK, HandleFile(path, host.factory));
  ComPtr<IErrorInfo> after;
  ASSERT_EQ(S_OK, GetErrorInfo(0, after.put()));
  // Compares the objects themselves: a new one with the same text would mean that the request had
  // replaced the information.
  EXPECT_EQ(earlier.get(), after.get());
}

TEST_F(RequestTest, ErrorInformationHasNoSourceWhenTheClassIsNotRegistered) {
  RemoveClassKey();
  Host host;
  const HRESULT hr = HandleFile(folder_.Path() + L"\\missing.kar", host.factory);
  // Registered again before any check, so the tests that follow find the key. The error made above
  // keeps no source even so, as it was filled in while the key was gone.
  RegisterProgId();
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), hr);
  const ErrorRecord error = TakeErrorInfo();
  EXPECT_EQ(L"Cannot open file", error.description);
  EXPECT_FALSE(error.has_source);
  EXPECT_TRUE(IsEqualGUID(IID_IKarIndexer, error.iid));
}

}  // namespace
}  // namespace lyrscan::testing
