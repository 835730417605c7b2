// `veldra sim`: simulated scales started from the shell, each on its own
// loopback address at port 2000, printing what they receive. Its options are
// veldra-scalesim's (scalesim/command_line.h).
#pragma once

#include "scalesim/command_line.h"

namespace veldra::cli {

// Runs until the duration has passed or SIGINT/SIGTERM/SIGHUP arrives;
// returns the exit status (0, or 1 when a scale could not be started or a
// file read).
int runSim(const sim::CommandLine& options);

}  // namespace veldra::cli
