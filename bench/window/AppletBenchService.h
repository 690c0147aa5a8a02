// The indexing service registered in a private store for the applet's benchmarks, with
// its configuration naming the activity log; and the applet module opened as a host does.
#pragma once

#include <filesystem>

#include "applet/ControlPanel.h"

namespace windowbench {

bool InstallAppletService(const std::filesystem::path& root, const std::filesystem::path& log);
// The applet's entry, from the module beside this program; null when it cannot be loaded.
APPLET_PROC LoadApplet();
// Starts the toolkit as the host's process has it; false without a display.
bool StartToolkit();

}  // namespace windowbench
