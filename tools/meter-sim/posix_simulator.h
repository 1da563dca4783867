// The simulated meter's line on a POSIX system: a pseudo-terminal pair whose slave is reached
// through a symlink, and the loop that plays the meter on its master side.
//
// The loop waits in one poll() over the master and a signal self-pipe, with a deadline for the
// next character to take or send when the line is paced. The simulator keeps the slave open
// itself, so a logger that closes and reopens the port never hangs up the master; it clears
// echo, canonical input and output processing again if something switched them on, and it
// clears the exclusive mode once no other process has the line open (as a real port is
// released when its process dies, also when it was killed outright). A logger's
// opening shows on the master as a flush of the slave's input (packet mode), which is when the
// unasked characters go out. SIGTERM, SIGINT and SIGHUP end the loop; the symlink is removed.
#pragma once

#include "meter_model.h"
#include "sim_options.h"

namespace dmm::sim {

// Runs until a termination signal, or until the replies of --exit-after are out. Returns the
// exit status; throws std::runtime_error when the line cannot be set up.
int runSimulator(const SimOptions& options, MeterModel& meter);

}  // namespace dmm::sim
