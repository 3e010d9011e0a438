/*
 * Builds the whole HTML page by appending to one string, from the doctype to the closing tag. The
 * policy in the head names a hash of the style and one of the script, and both texts are then
 * written inline. A browser hashes the exact text between the tags, so even a line break added
 * inside `<style>` or `<script>` would block them. Song fields go through AppendHtmlEscaped; the
 * other markup is fixed text. An empty list takes an early return with a shorter page.
 */
#include "cli/songbook.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/songbook_assets.h"
#include "text/html_escape.h"

namespace lyrscan {
namespace {

// As many as the style takes for a group whose size the script has not set.
constexpr std::size_t kRowsPerGroup = 200;
// A content hash for the Content-Security-Policy: "sha256-" and the digest in
// base64, from the digest in hexadecimal.
std::string CspHash(std::string_view hex) {
  constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Expects hexadecimal digits only, in either case: setting bit 0x20 lowers a letter, so 'B' and
  // 'b' both give 'b' - 'a' + 10 = 11.
  const auto nibble = [](char c) -> std::uint32_t { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1]));
  std::string out = "sha256-";
  // Each three bytes form 24 bits, written as four digits of six bits. A SHA-256 digest has 32
  // bytes: ten full groups, then one of two bytes whose fourth digit is '=', 44 characters in all.
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += kDigits[group >> 18 & 63];
    out += kDigits[group >> 12 & 63];
    out += i + 1 < bytes.size() ? kDigits[group >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return out;
}

// "80,000 songs", as the page's script writes it.
std::string CountOfSongs(std::size_t count) {
  const std::string digits = std::to_string(count);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where the digits still to come are a multiple of three: in "80000" that is at i
    // = 2, giving "80,000". Without the test for i = 0, "100000" would start with a comma.
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  out += count == 1 ? " song" : " songs";
  return out;
}

}  // namespace

std::string RenderSongbook(std::span<const SongbookEntry> songs) {
  namespace assets = songbook_assets;
  const bool empty = songs.empty();
  std::string page;
  // Only an estimate to spare reallocations; longer texts still fit, as the string grows.
  page.reserve(4096 + songs.size() * 96);
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  // Nothing loads and nothing runs but this page's own style and script.
  page += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src '";
  page += CspHash(assets::kStyleSha256);
  page += "'; script-src ";
  // The empty page carries no script, so its policy forbids them all. The single quotes belong to
  // the policy's syntax; for the style they sit in the literals around the hash.
  page += empty ? "'none'" : '\'' + CspHash(assets::kScriptSha256) + '\'';
  page += "; base-uri 'none'; form-action 'none'\">\n";
  page += "<title>Song book</title>\n<style>";
  page += assets::kStyle;
  page += "</style>\n</head>\n<body>\n<header>\n<h1>Song book</h1>\n";
  // With no songs there is nothing to search, so the page ends here without search box, table or
  // script.
  if (empty) {
    page +=
        "</header>\n<main>\n<p class=\"note\">No karaoke songs yet. Index a folder of songs with "
        "<code>lyrscan index FOLDER</code>, then make the song book again.</p>\n</main>\n</body>\n</html>\n";
    return page;
  }
  page +=
      "<div class=\"search\"><input id=\"q\" type=\"search\" placeholder=\"Title or author\" "
      "aria-label=\"Search by title or author\" autocomplete=\"off\" spellcheck=\"false\">"
      "<button id=\"clear\" type=\"button\" aria-label=\"Clear the search\" hidden>&times;</button></div>\n";
  page += "<p id=\"count\" role=\"status\">";
  page += CountOfSongs(songs.size());
  page += "</p>\n</header>\n<main>\n";
  page +=
      "<table id=\"songs\">\n<thead><tr><th scope=\"col\">Author</th><th scope=\"col\">Title</th>"
      "<th scope=\"col\">Language</th><th scope=\"col\">Range</th></tr></thead>\n<tbody>\n";
  // The group changes before rows 200, 400 and so on, so exactly 200 songs stay in one group and
  // no empty group is left at the end.
  for (std::size_t i = 0; i < songs.size(); ++i) {
    // Groups of rows that the browser can leave unstyled while off the screen.
    if (i != 0 && i % kRowsPerGroup == 0) page += "</tbody>\n<tbody>\n";
    const SongbookEntry& song = songs[i];
    page += "<tr><td>";
    AppendHtmlEscaped(page, song.Author);
    page += "</td><td>";
    AppendHtmlEscaped(page, song.Title);
    page += "</td><td>";
    AppendHtmlEscaped(page, song.Language);
    page += "</td><td>";
    AppendHtmlEscaped(page, song.Range);
    page += "</td></tr>\n";
  }
  page += "</tbody>\n</table>\n<p id=\"none\" class=\"note\" hidden>No song matches the search.</p>\n</main>\n<script>";
  // Placed after the table, so the rows are already in the document when the script runs.
  page += assets::kScript;
  page += "</script>\n</body>\n</html>\n";
  return page;
}

}  // namespace lyrscan
