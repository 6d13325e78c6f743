#pragma once
// Which dfu-util run touched which unit: every process that claims a unit's
// interface appends a line to the unit's file "runs" when it claims it the
// first time, and another when it exits normally (exit() or a return from
// main). A run killed by a signal leaves its first line alone.
//
//   START WALL_MS PID ARG1 ARG2 ...   (the process's command line, space-separated)
//   END WALL_MS PID

#include <string>

namespace vunit {

void recordRunStart(const std::string &unitDir);
void recordRunEnds(); // for every unit this process recorded a start for

} // namespace vunit
