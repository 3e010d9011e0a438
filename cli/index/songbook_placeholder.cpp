/*
 * Builds the whole HTML page in memory, one table row per song in the order given, each field
 * escaped as it goes in; an empty span still gives a complete page with an empty table.
 */
#include "cli/index/songbook_placeholder.h"

namespace lyrscan {

namespace {

// Working byte by byte keeps UTF-8 whole, as its multi-byte characters contain no ASCII bytes.
std::string Escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string RenderSongbook(std::span<const SongbookEntry> songs) {
  std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Song book</title></head><body><table>\n";
  for (const SongbookEntry& song : songs) {
    page += "<tr><td>" + Escaped(song.Author) + "</td><td>" + Escaped(song.Title) + "</td><td>" +
            Escaped(song.Language) + "</td></tr>\n";
  }
  return page + "</table></body></html>\n";
}

}  // namespace lyrscan
