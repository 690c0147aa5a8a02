// Starting the reader program so that no descriptor of the starting process reaches it,
// not even for the moment between its creation and its program's start.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/uniquefd.h"

namespace pdfreader {

// Starts `program` with the arguments given, its descriptors 0-2 on /dev/null and its end
// of a new socket on kSocketFd, nothing else. Returns the child's process id (its exit code
// is 127 when the program could not be run) and sets *socket to this end; -1 when no child
// could be made.
pid_t SpawnReader(const std::string& program, const std::string& argument, UniqueFd* socket);

}  // namespace pdfreader
