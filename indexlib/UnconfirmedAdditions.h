// Additions whose landing was not confirmed to the caller.
//
// A commit refused for want of room (or of write access) leaves the writer, with the
// documents added since its last commit, inside the library: its next commit lands them.
// The caller, told that the commit failed, may well add them again, and an addition is no
// update: the path would then be stored twice. So the paths of those additions are noted
// per catalogue, and the next addition of such a path in this process replaces every
// document of that path (the engine's update) instead of adding one more.
//
// A path is forgotten when that addition went through, or when a commit lands it while
// the caller has not tried it again: a caller that adds it again after that commit stores
// it twice, as any caller that adds a path twice does. A path whose retry was refused
// (the caller is still at it, and the commit that lands the first addition may come
// before the retry that goes through) stays until its retry goes through.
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
// An addition of an unconfirmed path was refused: its path stays until a retry goes through.
void NoteRetryRefused(const std::string& directory, const std::string& path);
// A commit of the catalogue went through with these additions: they landed, and unless a
// retry of theirs was refused they are forgotten. Costs nothing while no path is unconfirmed.
void ForgetConfirmed(const std::string& directory, const std::vector<std::string>& paths);

}  // namespace indexmill
