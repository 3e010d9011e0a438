// The input is track bodies joined by "MTrk"; each becomes a chunk of the
// right length under a valid header, so mutations reach the event decoder,
// the tags and the layout instead of breaking the chunk structure.
#include "models/parse_promises.h"
#include "tools/song_generator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const lyrscan::songs::Bytes file = lyrscan::songs::TracksToFile(data, size);
  lyrscan::fuzz::ParseAndCheck(file.data(), file.size());
  return 0;
}
