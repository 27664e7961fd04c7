#pragma once

#include "dirsearch.h"

#include <functional>
#include <string>

namespace vardel {

// Copies a file's data over `target` through ReplaceFile: a target that
// could not be opened for writing (read-only, a running program, locked by
// another opener of this program, a directory) is refused and left as it
// was; a replaced target keeps its owner, group and permissions; a new one
// gets those of a new file plus the source's executable bits. A target that
// is the source itself is left alone. FlushToDisk makes a finished copy
// durable. The time stamp is not carried over and no directory is created.
// False on any failure, with errno set; nothing is raised and no temporary
// file is left.
bool CopyFile(const std::string &source, const std::string &target);

// Moves a file, replacing whatever file stands under the new name; across
// filesystems it copies the file, then removes the original. False on a
// failure, with errno set.
bool RenameFileReplace(const std::string &oldName, const std::string &newName);

// Hands everything written to the filesystem that holds `path` to the
// disk; false when that fails. One flush after a whole tree is copied costs
// far less than one per file.
bool FlushToDisk(const std::string &path);

// Sets a file's attributes: with faReadOnly every write permission is
// removed, without it the owner gets write permission back; the other
// attributes have no counterpart here. 0 on success, else an error number.
int FileSetAttr(const std::string &path, int attr);

// Tests put a stand-in for FileSetAttr here; an empty one restores it.
void SetFileSetAttrForTesting(std::function<int(const std::string &, int)> replacement);

} // namespace vardel
