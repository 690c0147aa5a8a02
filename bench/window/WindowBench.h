// The two parts of the window benchmark; each prints its figures, one a line.
#pragma once

namespace windowbench {

// Window mode: the control window's first paint, and clicks, with the mouse still and moving.
int RunWindowModeBench();
// The applet's dialog opened on a very long activity log: time to show it, peak memory.
int RunAppletLogBench();

}  // namespace windowbench
