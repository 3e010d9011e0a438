// Recoll's persistent filter protocol ("execm"): the indexer starts one
// process for a whole run (one per indexing thread) and sends one request per
// file on stdin; each answer goes to stdout, flushed at once.
//
// A request is a list of fields, each a line "name: length" followed by
// exactly that many bytes, ended by an empty line. `filename` names the file;
// an empty one asks for the file's next document. An answer is a list of
// fields in the same form, ended by an empty line: "Document" (the song's
// HTML), "Mimetype" and "Eofnext" (each file holds one document), or
// "Eofnow" when there is no further document, or "Fileerror" when the file
// cannot be read.
#pragma once

#include <cstddef>
#include <istream>

#include "cli/output.h"

namespace lyrscan::cli {

// Longest field value kept; a longer one is read past and its request fails,
// so a wild length costs time but never memory. Paths are far shorter.
inline constexpr std::size_t kMaxExecmField = 64 * 1024;

// Serves requests from `in` until it ends, each answer flushed to `out`.
// 0 when `in` ends between requests; 1 when a request is cut off or a field
// line is malformed (the stream cannot be followed further);
// kWriteFailedStatus when an answer cannot be written. Reasons go to stderr.
int ServeExecm(std::istream& in, Output& out);

}  // namespace lyrscan::cli
