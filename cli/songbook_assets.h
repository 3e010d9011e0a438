// The song book page's style and script, built in from cli/songbook.css and
// cli/songbook.js with the SHA-256 of each (hexadecimal), which the page's
// Content-Security-Policy names.
#pragma once

#include <string_view>

namespace lyrscan::songbook_assets {

extern const std::string_view kStyle;
extern const std::string_view kStyleSha256;
extern const std::string_view kScript;
extern const std::string_view kScriptSha256;

}  // namespace lyrscan::songbook_assets
