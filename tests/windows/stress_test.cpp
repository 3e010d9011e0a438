// Many requests at once: 2000 calls of HandleFile from 8 threads over
// generated songs, hostile shapes and the corpus, through one shared indexer
// and through indexers of their own, by the interface and by IDispatch. Every
// event arrives whole and in order, and nothing stays behind: no handle, no
// object, no lock.
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "parser/kar_parser.h"
#include "server.h"
#include "tools/song_generator.h"

namespace lyrscan::testing {
namespace {

using testhost::CEventFactory;

constexpr int kThreads = 8;
constexpr int kCalls = 2000;

// What the host must receive for one file, as the parser itself reads it.
struct Expected {
  std::wstring path;
  bool karaoke = false;
  std::wstring title;
  std::wstring author;
  std::wstring content;
  double date = 0.0;
};

UINT ThreadCodePage() {
  DWORD code_page = 0;
  GetLocaleInfoW(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                 reinterpret_cast<LPWSTR>(&code_page), sizeof(code_page) / sizeof(wchar_t));
  return code_page != 0 ? code_page : CP_ACP;
}

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  const UINT code_page = ThreadCodePage();
  const int size = MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

Expected Expect(const std::wstring& path) {
  Expected expected;
  expected.path = path;
  const std::string narrow(path.begin(), path.end());  // the test's paths are ASCII
  const UniqueFile file(CreateFileA(narrow.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_TRUE(file) << narrow;
  std::string lyrics;
  KarInfo info;
  HANDLE handle = file.get();
  const bool ok = ParseKarFile(&handle, lyrics, info);
  expected.karaoke = ok && info.IsKaraoke;
  expected.title = Widen(info.Title);
  expected.author = Widen(info.Author);
  expected.content = Widen(lyrics);
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  SYSTEMTIME time{};
  EXPECT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes));
  EXPECT_TRUE(FileTimeToSystemTime(&attributes.ftLastWriteTime, &time));
  SystemTimeToVariantTime(&time, &expected.date);
  return expected;
}

// Why the host's record of one request differs from what it should be, or
// an empty string.
std::wstring Compare(const Expected& expected, HRESULT hr, CEventFactory& factory) {
  const auto events = factory.Events();
  if (events.size() != 1) return L"events created: " + std::to_wstring(events.size());
  const auto& event = *events.front();
  if (!expected.karaoke) {
    if (hr != E_ABORT) return L"refused with " + std::to_wstring(hr);
    if (!event.calls.empty()) return L"a refused file reached the host";
    if (TakeErrorInfo().description != L"This file contains no lyrics") return L"wrong error information";
    return {};
  }
  if (hr != S_OK) return L"failed with " + std::to_wstring(hr);
  static const wchar_t* const kNames[] = {L"uri", L"last_modified_time", L"title", L"author", L"format", L"content"};
  std::vector<std::wstring> calls;
  for (const wchar_t* name : kNames) calls.push_back(std::wstring(L"SetProperty ") + name);
  calls.push_back(L"Send 1");
  if (event.calls != calls) return L"calls out of order";
  const auto& properties = event.properties;
  const std::wstring texts[] = {expected.path, L"", expected.title, expected.author, L"text/plain", expected.content};
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    const VARTYPE type = i == 1 ? VT_DATE : VT_BSTR;
    if (properties[i].type != type) return std::wstring(kNames[i]) + L" of the wrong type";
    if (type == VT_BSTR && properties[i].text != texts[i]) return std::wstring(kNames[i]) + L" differs";
  }
  if (properties[1].date != expected.date) return L"last_modified_time differs";
  return {};
}

// The process's open handles found by asking after every handle value up
// to 65536: Wine hands out the lowest free value, so its handles lie there.
// (Its system handle table is no way to count them: reading it while other
// processes run can bring the wineserver down.)
DWORD HandlesByProbe() {
  DWORD count = 0;
  for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
    DWORD flags = 0;
    count += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1 : 0;
  }
  return count;
}

// GetProcessHandleCount; where it is a stub that reports no handle at all
// (Wine), the probe instead.
DWORD HandleCount() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return count;
  count = HandlesByProbe();
  EXPECT_GT(count, 0u) << "no way to count the process's handles";
  return count;
}

class StressTest : public ServerTest {
 protected:
  static void SetUpTestSuite() { RegisterProgId(); }
  static void TearDownTestSuite() { RemoveClassKey(); }
};

TEST_F(StressTest, TwoThousandRequestsOnEightThreadsArriveWholeAndLeaveNothingBehind) {
  using namespace songs;
  std::vector<Bytes> generated = {
      GenerateSong({}),
      GenerateSong({.tracks = 16, .notes = 3000, .syllables = 400, .seed = 3, .controls_per_note = 3}),
      GenerateSong({.tracks = 1, .syllables = 30, .language = "rus"}),
      GenerateSong({.title = "", .author = ""}),
      GenerateSong({.karaoke = false}),
      BackwardTicksSong(500),
      ManySyllablesSong(2000),
      ManyLinesOneTickSong(500),
      HugeDeclaredBodySong(),
      HugeMetaEventSong(4096),
      ManyTracksSong(),
      {},
  };
  for (std::uint32_t seed = 1; seed <= 12; ++seed) generated.push_back(ScrambledSong(seed));
  const Bytes whole = GenerateSong({.tracks = 3});
  generated.push_back(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));

  std::vector<std::wstring> paths;
  for (std::size_t i = 0; i < generated.size(); ++i) {
    paths.push_back(folder_.Write(L"song" + std::to_wstring(i) + L".kar", generated[i]));
  }
  paths.push_back(folder_.Write(L"text.kar", std::string("not a song at all")));
  for (const wchar_t* kind : {L"kar", L"mid"}) {
    for (std::wstring& path : CorpusFiles(kind)) paths.push_back(std::move(path));
  }
  std::vector<Expected> expected;
  for (const std::wstring& path : paths) expected.push_back(Expect(path));

  ComPtr<IKarIndexer> shared = CreateIndexer();
  // The warm-up's files: every refused one and one song that is sent.
  std::vector<const Expected*> all;
  std::vector<const Expected*> warm_up;
  for (const Expected& file : expected) {
    all.push_back(&file);
    if (!file.karaoke) warm_up.push_back(&file);
  }
  ASSERT_FALSE(warm_up.empty());
  ASSERT_TRUE(expected.front().karaoke);
  warm_up.push_back(&expected.front());

  // Call `call` of thread `thread` on a file of `files`: even threads share
  // one indexer, odd ones make one per call; every third call goes through
  // IDispatch.
  const auto request = [&](int thread, int call, const std::vector<const Expected*>& files) -> std::wstring {
    const Expected& file = *files[static_cast<std::size_t>(call) % files.size()];
    ComPtr<IKarIndexer> own;
    if (thread % 2 == 1) own = CreateIndexer();
    IKarIndexer* indexer = thread % 2 == 1 ? own.get() : shared.get();
    const ComPtr<CEventFactory> factory(CEventFactory::Create());
    HRESULT hr = S_OK;
    if (call % 3 == 0) {
      hr = InvokeHandleFile(indexer, file.path, factory.get());
    } else {
      const UniqueBstr path(SysAllocStringLen(file.path.data(), static_cast<UINT>(file.path.size())));
      hr = indexer->HandleFile(path.get(), factory.get());
    }
    const std::wstring problem = Compare(file, hr, *factory);
    return problem.empty() ? problem : file.path + L": " + problem;
  };
  // The threads live through both phases and wait between them, so that
  // no thread starts or ends while the handles are counted. The first fifth
  // of the calls, a warm-up mostly on refused files, lets the runtime make
  // the handles it makes once and keeps: the wait event of a lock on its
  // first contention, as when threads throw at once (a refusal is an
  // exception inside the server) or first reach a static. The other calls
  // must leave the count where it was.
  struct Phase {
    int first, last;
    const std::vector<const Expected*>* files;
  };
  const Phase phases[] = {{0, kCalls / 5, &warm_up}, {kCalls / 5, kCalls, &all}};
  constexpr int kPhases = static_cast<int>(std::size(phases));
  UniqueHandle phase_done[kPhases];
  UniqueHandle may_go_on[kPhases];
  for (int p = 0; p < kPhases; ++p) {
    phase_done[p].reset(CreateSemaphoreW(nullptr, 0, kThreads, nullptr));
    may_go_on[p].reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  }
  std::vector<std::wstring> problems(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int p = 0; p < kPhases; ++p) {
        for (int call = phases[p].first + t; call < phases[p].last; call += kThreads) {
          std::wstring problem = request(t, call, *phases[p].files);
          if (problems[t].empty()) problems[t] = std::move(problem);
        }
        ReleaseSemaphore(phase_done[p].get(), 1, nullptr);
        WaitForSingleObject(may_go_on[p].get(), INFINITE);
      }
      CoUninitialize();
    });
  }
  DWORD handles[kPhases] = {};
  for (int p = 0; p < kPhases; ++p) {
    for (int t = 0; t < kThreads; ++t) WaitForSingleObject(phase_done[p].get(), INFINITE);
    handles[p] = HandleCount();
    SetEvent(may_go_on[p].get());
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(L"", problems[t]) << "thread " << t;
  EXPECT_LE(handles[1], handles[0]) << "requests left handles open";

  shared.reset();
  EXPECT_EQ(S_OK, Server::Get().CanUnloadNow()) << "an indexer or a lock outlived its requests";
}

}  // namespace
}  // namespace lyrscan::testing
