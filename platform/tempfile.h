#pragma once

#include <string>

namespace vardel {

// Creates a new hidden file beside `target`, named after it, open for
// writing and locked, so that a rename can later put it in the target's
// place; its name goes to `path`. The lock lasts as long as the descriptor,
// which marks the file as in use to RemoveTempLeftovers. The first time a
// directory receives such a file in this process, the leftovers of killed
// runs are removed from it first. -1 on failure (errno set).
int CreateTempBeside(const std::string &target, unsigned mode, std::string &path);

// Whether a file name has the form of the temporary files above:
// "." + the target's name + ".vardel-" + six letters or digits.
bool IsOwnTempName(const std::string &name);

// Removes the files with a temporary name in `dir` that nobody holds open
// through CreateTempBeside and that are older than a minute: the leftovers
// of runs that were killed before their rename. Nothing else is touched,
// links and directories included.
void RemoveTempLeftovers(const std::string &dir);

} // namespace vardel
