// What a parse costs beside the least any reader pays: reading the file into
// memory and touching every byte once. Every row carries that raw scan of the
// same file, measured in the same run, and the ratio; the hostile shapes run
// at 1x, 10x and 100x their base size to show how their cost grows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "parser/kar_parser.h"
#include "song/song_file.h"
#include "tests/support/corpus.h"
#include "tests/support/files.h"
#include "tools/song_generator.h"

extern char** environ;

// Heap use, counted exactly by a replaced global operator new and delete.
namespace {

std::atomic<std::size_t> heap_now{0};
std::atomic<std::size_t> heap_peak{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Allocate(std::size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) throw std::bad_alloc();
  *reinterpret_cast<std::size_t*>(block) = size;
  const std::size_t now = heap_now.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t peak = heap_peak.load(std::memory_order_relaxed);
  while (now > peak && !heap_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return block + kHeader;
}

void Release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  auto* block = static_cast<unsigned char*>(pointer) - kHeader;
  heap_now.fetch_sub(*reinterpret_cast<std::size_t*>(block), std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* pointer) noexcept { Release(pointer); }
void operator delete[](void* pointer) noexcept { Release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { Release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { Release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { Release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { Release(pointer); }

namespace {

namespace fs = std::filesystem;
using lyrscan::songs::Bytes;
using Clock = std::chrono::steady_clock;

// One input: a file on disk, as the indexer meets it; a set of files (the
// corpus) is read and parsed one after the other.
struct Input {
  std::string name;
  std::string family;  // the hostile shape, empty for songs
  int scale = 0;       // 1, 10 or 100 for the hostile shapes
  std::vector<std::string> paths;
  std::uint64_t bytes = 0;
};

struct Figures {
  const Input* input;
  double parse_us;
  double raw_us;
  std::size_t peak_bytes;
};
std::vector<Figures> measured;

HANDLE Open(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// The baseline: open, read the whole file into a fresh buffer, add up its
// bytes, close.
std::uint64_t RawScan(const Input& input) {
  std::uint64_t sum = 0;
  for (const std::string& path : input.paths) {
    HANDLE file = Open(path);
    const auto size = static_cast<DWORD>(fs::file_size(path));
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size + 1]);
    DWORD got = 0;
    ReadFile(file, buffer.get(), size, &got, nullptr);
    for (DWORD i = 0; i < got; ++i) sum += buffer[i];
    CloseHandle(file);
  }
  return sum;
}

// What the indexer does with a file: open it, read it and parse it through
// the song-reading path, with both sources of words, and close it.
std::size_t ParseAll(const Input& input) {
  std::size_t text = 0;
  for (const std::string& path : input.paths) {
    const lyrscan::SongFile file = lyrscan::ReadSongFile(path);
    text += file.Song.Lyrics.size() + file.Song.Title.size();
  }
  return text;
}

// Microseconds per run of `work`, over `runs` runs.
double BatchMicroseconds(const std::function<void()>& work, int runs) {
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) work();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / runs;
}

// The parse and the raw scan timed in alternating batches of about 2 ms for
// at least 0.4 s, each figure the best batch's: a burst of load on a shared
// machine then hits both alike, and the least disturbed batch stands.
struct Timing {
  double parse_us;
  double raw_us;
};

Timing MeasureBoth(const Input& input) {
  const std::function<void()> parse = [&] { benchmark::DoNotOptimize(ParseAll(input)); };
  const std::function<void()> raw = [&] { benchmark::DoNotOptimize(RawScan(input)); };
  const auto runs_for = [](double us) { return std::max(1, static_cast<int>(2000.0 / std::max(us, 0.01))); };
  const int parse_runs = runs_for(BatchMicroseconds(parse, 1));
  const int raw_runs = runs_for(BatchMicroseconds(raw, 1));
  Timing best{1e300, 1e300};
  const auto start = Clock::now();
  for (int round = 0; round < 5 || Clock::now() - start < std::chrono::milliseconds(400); ++round) {
    best.parse_us = std::min(best.parse_us, BatchMicroseconds(parse, parse_runs));
    best.raw_us = std::min(best.raw_us, BatchMicroseconds(raw, raw_runs));
  }
  return best;
}

void Parse(benchmark::State& state, const Input* input) {
  for (auto _ : state) benchmark::DoNotOptimize(ParseAll(*input));

  // The library calls this more than once to settle the iteration count;
  // the figures are taken once per input.
  auto same = std::find_if(measured.begin(), measured.end(), [&](const Figures& f) { return f.input == input; });
  if (same == measured.end()) {
    const std::size_t base = heap_now.load();
    heap_peak.store(base);
    benchmark::DoNotOptimize(ParseAll(*input));
    const std::size_t peak = heap_peak.load() - base;
    const Timing timing = MeasureBoth(*input);
    measured.push_back({input, timing.parse_us, timing.raw_us, peak});
    same = measured.end() - 1;
  }
  const Figures& figures = *same;

  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input->bytes));
  state.counters["bytes"] = static_cast<double>(input->bytes);
  state.counters["parse_us"] = figures.parse_us;
  state.counters["raw_scan_us"] = figures.raw_us;
  state.counters["x_raw_scan"] = figures.parse_us / figures.raw_us;
  state.counters["peak_KiB"] = static_cast<double>(figures.peak_bytes) / 1024.0;
  // Growth against the same shape at a tenth of the size.
  double growth = 0.0;
  for (const Figures& earlier : measured) {
    if (!input->family.empty() && earlier.input->family == input->family && earlier.input->scale * 10 == input->scale) {
      growth = figures.parse_us / earlier.parse_us;
    }
  }
  state.counters["x_tenth_size"] = growth;
}

// Whole processes, as a search tool runs a filter: one lyrscan --json over a
// set of files against a plain reader of the same files, output to
// /dev/null, each the best of alternating runs.
struct ProcessFigure {
  std::string name;
  std::string baseline;
  double target;
  double us;
  double baseline_us;
};
std::vector<ProcessFigure> processes;

// Wall time of one run of `argv` (found on PATH), its output to /dev/null.
double RunMicroseconds(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t child = 0;
  int status = 0;
  const bool ran = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ) == 0 &&
                   waitpid(child, &status, 0) == child && WIFEXITED(status);
  const auto end = Clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!ran) {
    std::fprintf(stderr, "cannot run %s\n", args[0]);
    std::exit(2);
  }
  return std::chrono::duration<double, std::micro>(end - start).count();
}

void MeasureProcesses(std::string name, std::vector<std::string> command, std::string baseline_name,
                      std::vector<std::string> baseline, double target, int runs) {
  ProcessFigure figure{std::move(name), std::move(baseline_name), target, 1e300, 1e300};
  for (int i = 0; i < runs; ++i) {
    figure.us = std::min(figure.us, RunMicroseconds(command));
    figure.baseline_us = std::min(figure.baseline_us, RunMicroseconds(baseline));
  }
  std::printf("%-44s %10.0f us   %-34s %10.0f us   %6.2fx\n", figure.name.c_str(), figure.us, figure.baseline.c_str(),
              figure.baseline_us, figure.us / figure.baseline_us);
  processes.push_back(std::move(figure));
}

std::string MachineName() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  }
  return "unknown processor";
}

// Checks the figures against the targets and says by how much each holds or
// misses. Returns whether all hold.
bool ReportTargets() {
  bool all = true;
  const auto verdict = [&](bool holds) {
    all = all && holds;
    return holds ? "holds" : "MISSES";
  };
  std::printf("\nTargets, on %s, %u hardware threads:\n", MachineName().c_str(),
              std::max(1u, std::thread::hardware_concurrency()));
  for (const Figures& f : measured) {
    if (f.input->name == "typical") {
      const double ratio = f.parse_us / f.raw_us;
      std::printf("  typical song within 5x of the raw scan: %.2fx (%.1f us vs %.1f us) %s\n", ratio, f.parse_us,
                  f.raw_us, verdict(ratio <= 5.0));
    }
  }
  std::map<std::string, std::map<int, double>> families;
  for (const Figures& f : measured) {
    if (!f.input->family.empty()) families[f.input->family][f.input->scale] = f.parse_us;
  }
  for (const auto& [family, times] : families) {
    std::printf("  %-22s time per 10x the input (at most 15x):", family.c_str());
    bool holds = true;
    for (const auto& [scale, us] : times) {
      const auto smaller = times.find(scale / 10);
      if (scale < 10 || smaller == times.end()) continue;
      const double growth = us / smaller->second;
      holds = holds && growth <= 15.0;
      std::printf(" %dx->%dx %.1fx", scale / 10, scale, growth);
    }
    std::printf(" %s\n", verdict(holds));
  }
  const Figures* slowest = nullptr;
  const Figures* largest = nullptr;
  for (const Figures& f : measured) {
    if (f.input->bytes > (1u << 20) || f.input->paths.size() != 1) continue;
    if (slowest == nullptr || f.parse_us > slowest->parse_us) slowest = &f;
    if (largest == nullptr || f.peak_bytes > largest->peak_bytes) largest = &f;
  }
  for (const Figures& f : measured) {
    if (f.input->name != "16 MiB body") continue;
    const double over = static_cast<double>(f.peak_bytes) - static_cast<double>(f.input->bytes);
    std::printf("  peak heap within the file's size plus 1 MiB (16 MiB body): %.0f KiB over the file %s\n", over / 1024,
                verdict(over <= 1024.0 * 1024.0));
  }
  for (const ProcessFigure& f : processes) {
    if (f.target <= 0.0) continue;
    const double ratio = f.us / f.baseline_us;
    std::printf("  %s within %gx of %s: %.2fx (%.0f us vs %.0f us) %s\n", f.name.c_str(), f.target, f.baseline.c_str(),
                ratio, f.us, f.baseline_us, verdict(ratio <= f.target));
  }
  if (slowest != nullptr) {
    std::printf("  inputs of 1 MiB or less within 50 ms: slowest %.2f ms (%s) %s\n", slowest->parse_us / 1000.0,
                slowest->input->name.c_str(), verdict(slowest->parse_us <= 50000.0));
    std::printf("  inputs of 1 MiB or less within 64 MiB of heap: largest peak %.2f MiB (%s) %s\n",
                static_cast<double>(largest->peak_bytes) / (1 << 20), largest->input->name.c_str(),
                verdict(largest->peak_bytes <= (std::size_t{64} << 20)));
  }
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lyrscan::songs;
  benchmark::Initialize(&argc, argv);

  const lyrscan::testing::TempFolder scratch("lyrscan-bench");
  const fs::path& folder = scratch.Path();

  std::vector<Input> inputs;
  const auto add = [&](std::string name, std::string family, int scale, const Bytes& bytes) {
    std::string file_name = name + ".kar";
    for (char& c : file_name) c = c == '/' ? '-' : c;
    const std::string path = (folder / file_name).string();
    WriteBytes(path, bytes);
    inputs.push_back({std::move(name), std::move(family), scale, {path}, bytes.size()});
  };
  add("small", "", 0, GenerateSong({.tracks = 4, .notes = 600, .syllables = 150, .controls_per_note = 2}));
  add("typical", "", 0, GenerateSong({.tracks = 16, .notes = 3000, .syllables = 400, .controls_per_note = 3}));
  add("large", "", 0, GenerateSong({.tracks = 16, .notes = 50000, .syllables = 6000, .controls_per_note = 3}));
  for (int scale : {1, 10, 100}) {
    std::string suffix = "/";
    suffix.append(std::to_string(scale)).append("x");
    add("backward-ticks" + suffix, "backward-ticks", scale, BackwardTicksSong(1000 * scale));
    add("many-syllables" + suffix, "many-syllables", scale, ManySyllablesSong(1000 * scale));
    add("lines-on-one-tick" + suffix, "lines-on-one-tick", scale, ManyLinesOneTickSong(1000 * scale));
    add("lyric-events-on-one-tick" + suffix, "lyric-events-on-one-tick", scale,
        ManyLyricEventsOneTickSong(1000 * scale));
    add("body-declared-4GiB" + suffix, "body-declared-4GiB", scale, HugeDeclaredBodySong(30 * scale));
    add("meta-declared-2^31" + suffix, "meta-declared-2^31", scale, HugeMetaEventSong(1000 * scale));
    add("many-tracks" + suffix, "many-tracks", scale, ManyTracksSong(scale == 100 ? 65535 : 655 * scale));
  }
  // One large body: what the parse holds beside its records is the file.
  {
    MidiBuilder midi(480);
    Bytes event = {0x00, 0xF0};
    constexpr std::uint32_t kSystemExclusive = 16 << 20;
    AppendVarLen(event, kSystemExclusive);
    event.resize(event.size() + kSystemExclusive, 0x55);
    midi.AddTrack().Text(0, "@KMIDI KARAOKE FILE").Raw(event).Text(0, "la");
    add("16 MiB body", "", 0, midi.Build());
  }
  // Real songs, when a corpus is at hand: all of them, one after the other.
  std::vector<std::string> corpus_files;
  if (const std::vector<fs::path> files = lyrscan::testing::CorpusFiles(); !files.empty()) {
    Input all{"corpus", "", 0, {}, 0};
    for (const fs::path& file : files) {
      all.paths.push_back(file.string());
      all.bytes += fs::file_size(file);
    }
    corpus_files = all.paths;
    all.name += " (" + std::to_string(all.paths.size()) + " files)";
    if (!all.paths.empty()) inputs.push_back(std::move(all));
  }

  for (const Input& input : inputs) {
    benchmark::RegisterBenchmark(("parse/" + input.name).c_str(), Parse, &input)->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\nWhole processes, best of alternating runs:\n");
  MeasureProcesses("start-up: lyrscan --json on the small song", {LYRSCAN_COMMAND, "--json", inputs[0].paths[0]},
                   "a C program summing its bytes", {LYRSCAN_READ_AND_SUM, inputs[0].paths[0]}, 1.5, 60);
  // Text beyond ASCII needs a converter, which the command loads on first use.
  {
    const std::string path = (folder / "small-1251.kar").string();
    WriteBytes(path, GenerateSong({.tracks = 4,
                                   .notes = 600,
                                   .syllables = 150,
                                   .title = "\xC2\xEE \xEF\xEE\xEB\xE5",
                                   .language = "RUS",
                                   .controls_per_note = 2}));
    MeasureProcesses("start-up, a title beyond ASCII (no target)", {LYRSCAN_COMMAND, "--json", path},
                     "a C program summing its bytes", {LYRSCAN_READ_AND_SUM, path}, 0.0, 60);
  }
  if (!corpus_files.empty()) {
    std::vector<std::string> command = {LYRSCAN_COMMAND, "--json"};
    std::vector<std::string> baseline = {"cksum"};
    command.insert(command.end(), corpus_files.begin(), corpus_files.end());
    baseline.insert(baseline.end(), corpus_files.begin(), corpus_files.end());
    MeasureProcesses("corpus: one lyrscan --json over all files", command, "cksum over the same files", baseline, 8.0,
                     15);
  }
  return ReportTargets() ? 0 : 1;
}
