// The lyrscan command's front: the definitions of every command (the plain
// command, index, search, songbook, help) and the one path from argv to the
// exit status, with one help, one usage-error and one output path.
#pragma once

#include <vector>

#include "cli/front/command_line.h"

namespace lyrscan::cli {

// Every command, the plain command first.
const std::vector<CommandDefinition>& LyrscanCommands();

// Runs the command line; returns the exit status.
int RunLyrscan(int argc, char** argv);

}  // namespace lyrscan::cli
