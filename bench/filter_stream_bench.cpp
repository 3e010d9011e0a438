// What the Windows Search filter's Load costs when the host's stream hands
// out one byte per Read, beside the same song read in one piece in the same
// run. Run under Wine after a build with -DLYRSCAN_BENCH=ON:
//   wine build/windows/bin/lyrscan-filter-bench.exe
#include <windows.h>
#include <objidl.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "filter/kar_filter.h"
#include "tools/song_generator.h"

namespace {

// A song of memory, handed out at most `piece` bytes per Read.
class PieceStream final : public IStream {
 public:
  PieceStream(const lyrscan::songs::Bytes& bytes, ULONG piece) : bytes_(bytes), piece_(piece) {}
  void Rewind() { position_ = 0; }

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IStream) || IsEqualIID(iid, IID_ISequentialStream)) {
      *object = static_cast<IStream*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP Read(void* data, ULONG size, ULONG* read) override {
    const ULONG count = static_cast<ULONG>(std::min<std::size_t>({size, piece_, bytes_.size() - position_}));
    std::memcpy(data, bytes_.data() + position_, count);
    position_ += count;
    if (read != nullptr) *read = count;
    return S_OK;
  }
  STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Revert() override { return E_NOTIMPL; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }  // no size hint: the worst case
  STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

 private:
  const lyrscan::songs::Bytes& bytes_;
  ULONG piece_;
  std::size_t position_ = 0;
};

double LoadSeconds(lyrscan::CKarFilter& filter, PieceStream& stream) {
  stream.Rewind();
  const auto start = std::chrono::steady_clock::now();
  const HRESULT hr = static_cast<IPersistStream&>(filter).Load(&stream);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (FAILED(hr)) std::abort();
  return took.count();
}

// The time of a one-byte-per-Read Load; the counters carry the song's size,
// a bulk Load of it in the same iterations and the ratio of the two.
void BM_FilterLoadByteByByte(benchmark::State& state) {
  lyrscan::songs::SongShape shape;
  shape.syllables = static_cast<int>(state.range(0));
  shape.notes = shape.syllables * 4;
  const lyrscan::songs::Bytes song = lyrscan::songs::GenerateSong(shape);
  auto* filter = new lyrscan::CKarFilter();
  PieceStream byte_stream(song, 1);
  PieceStream bulk_stream(song, 0xFFFFFFFFu);
  double bulk = 0;
  double bytewise = 0;
  for (auto _ : state) {
    const double seconds = LoadSeconds(*filter, byte_stream);
    bytewise += seconds;
    state.SetIterationTime(seconds);
    bulk += LoadSeconds(*filter, bulk_stream);
  }
  filter->Release();
  state.counters["song_bytes"] = static_cast<double>(song.size());
  state.counters["bulk_us"] = 1e6 * bulk / static_cast<double>(state.iterations());
  state.counters["byte_to_bulk"] = bytewise / bulk;
}
BENCHMARK(BM_FilterLoadByteByByte)->Arg(200)->Arg(5000)->Arg(40000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
