/*
 * Parses text line by line; a final newline adds no record, but an empty line between records
 * throws.
 */
#include "tests/support/json.h"

#include <sstream>

namespace lyrscan::testing {

std::vector<nlohmann::ordered_json> JsonLines(const std::string& text) {
  std::vector<nlohmann::ordered_json> records;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::ordered_json::parse(line));
  return records;
}

}  // namespace lyrscan::testing
