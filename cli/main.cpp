// lyrscan: the lyrics, title and author of MIDI karaoke files, and a search
// of them. Everything is in the front (cli/front/) and the libraries below.
#include "cli/front/lyrscan_command.h"

int main(int argc, char** argv) { return lyrscan::cli::RunLyrscan(argc, argv); }
