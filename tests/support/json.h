// Output of one JSON object a line, as `--json` prints it.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lyrscan::testing {

// Each line as a JSON value, keys in their printed order; a line that is not
// JSON throws, which fails the test.
std::vector<nlohmann::ordered_json> JsonLines(const std::string& text);

}  // namespace lyrscan::testing
