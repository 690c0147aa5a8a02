// Starting the applet again with administrator rights, through pkexec.
#pragma once

#include <string>
#include <vector>

#include "platform/cstring.h"

namespace mistlake {

// Where pkexec is looked for; only these fixed places, never the caller's PATH.
constexpr const char* PKEXEC_PATHS[] = {"/usr/bin/pkexec", "/bin/pkexec"};

// The systems that know elevation want it for a user who is not an administrator.
bool NeedsElevation(int osCode, bool isAdmin);
// The same for the running system and user.
bool NeedsElevation();

// The polkit action installed with the applet, and where polkit reads such actions.
constexpr const char* POLKIT_ACTION_ID = "com.tarnholt.mistlake.configure";
constexpr const char* POLKIT_ACTIONS_DIRECTORY = "/usr/share/polkit-1/actions";

// The text of the installed action at path, read through a link only when the link is
// root's own (as polkit's directory allows no other); empty when it cannot be read.
std::string ReadInstalledAction(const std::string& path);

// The action's policy (its file's text) is the one for this host program.
bool PolicyNamesHost(const std::string& policy, const std::string& host);

// pkexec's command line that runs the host with "runasadmin". With the applet's policy
// for that host, pkexec runs it directly (its prompt names the applet, and the policy
// keeps the display); otherwise pkexec clears the environment, so the display the user
// sees is handed on explicitly through env.
std::vector<std::string> BuildElevationCommand(const std::string& pkexec, const std::string& host, bool hostHasPolicy,
                                               const char* display, const char* xauthority, const char* waylandDisplay);

// Runs the host that lies in directory (the applet module's own) elevated, and waits
// for it. TRUE when the elevated instance ran; FALSE when pkexec is missing, could not
// start, or the user refused or failed the authentication.
BOOL RunElevated(const CString& file, const CString& directory);

}  // namespace mistlake
