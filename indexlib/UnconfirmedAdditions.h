// Additions whose landing was not confirmed to the caller.
//
// A commit refused for want of room (or of write access) leaves the writer, with the
// documents added since its last commit, inside the library: its next commit lands them.
// The caller, told that the commit failed, may well add them again, and an addition is no
// update: the path would then be stored twice. So the paths of those additions are noted
// per catalogue, and the next addition of such a path in this process replaces every
// document of that path (the engine's update) instead of adding one more.
#pragma once

#include <string>
#include <vector>

namespace indexmill {

// Notes the paths as unconfirmed additions to the catalogue.
void NoteUnconfirmed(const std::string& directory, const std::vector<std::string>& paths);
// True when an addition of the path to the catalogue was refused its commit since the path
// was last added.
bool IsUnconfirmed(const std::string& directory, const std::string& path);
// The path was added again (replacing what there was of it): nothing of it is unconfirmed.
void ForgetUnconfirmed(const std::string& directory, const std::string& path);

}  // namespace indexmill
