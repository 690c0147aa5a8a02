// The two parts of the window benchmark; each prints its figures, one a line.
#pragma once

namespace windowbench {

// Window mode: the control window's first paint, and clicks, with the mouse still and moving.
int RunWindowModeBench();
// The applet's dialog opened on a very long activity log: time to show it, peak memory.
int RunAppletLogBench();
// The applet's Activity page during a burst of lines, and its CPU on an unchanged log of
// very long lines (BENCH_APPLET_PART: "burst" or "long").
int RunAppletFollowBench();

}  // namespace windowbench
