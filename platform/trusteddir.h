// Directories the caller may trust, opened as one chain of descriptors, so that
// what was checked is what is used: no link can be swapped between the check and the use.
#pragma once

#include <string>

#include "platform/uniquefd.h"

namespace platform {

enum class Trust { Trusted, Missing, Untrusted };

// Walks `dir` from "/" one component at a time, each opened without following links
// from the descriptor of the one above and checked as it is opened, as sshd's
// StrictModes has it: it belongs to root or the caller, and nobody else may write to it
// (a directory above the last may be writable by others with the sticky bit, as /tmp);
// its group may, when that is the owner's private group (the owner's primary group,
// with no other member), as the umask 002 of such systems makes it.
// A symbolic link is followed only when it belongs to root or the caller: it sits in a
// directory already checked, so nobody else can change it; a ".." in its target goes
// back to the directory checked above. With `create`, missing components are made
// (mode 0755). Trusted with the last component's descriptor; Missing when the
// directories that exist are trusted and the rest do not exist yet. When untrusted,
// `why` (if given) names the directory refused and says why.
Trust OpenTrustedDirectory(const std::string& dir, bool create, UniqueFd& fd, std::string* why = nullptr);

// Empty when `dir` is trusted (or missing, below trusted directories); otherwise the
// directory refused on the way and why, for a message.
std::string WhyUntrusted(const std::string& dir);

// "/proc/self/fd/<n>", a path through a descriptor of `dir` opened and checked as above
// and kept open for the life of the process (the same one while it still names the same
// directory); files named below it are reached through that descriptor, never through
// `dir` again. A path that leads nowhere when `dir` is not trusted now.
std::string TrustedDirectoryPath(const std::string& dir);

}  // namespace platform
