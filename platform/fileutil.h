#pragma once

#include <string>

namespace vardel {

// This platform's directory separator; every local path is joined with it.
constexpr char PathDelim = '/';

// Everything up to and including the last path separator ("" when none).
std::string ExtractFilePath(const std::string &path);

// The operating system's text for an error number.
std::string SysErrorMessage(int errorCode);

bool FileExists(const std::string &path);       // an existing entry that is no directory
bool DirectoryExists(const std::string &path);
bool DeleteFile(const std::string &path);       // true when the file was removed
bool CreateDir(const std::string &path);        // one level; true on success
// One level, like CreateDir, but a failure raises EInOutError with the
// system's reason.
void MkDir(const std::string &path);
// Moves a file; fails, leaving both names as they were, when the new name
// already exists.
bool RenameFile(const std::string &oldName, const std::string &newName);
// Writes every byte to a file descriptor; false on a failure (errno set).
bool WriteAll(int fd, const void *data, size_t count);
// Creates a new hidden file beside `target`, named after it, open for
// writing, so that a rename can later put it in the target's place; its
// name goes to `path`. -1 on failure (errno set).
int CreateTempBeside(const std::string &target, unsigned mode, std::string &path);

// Moves a file, replacing whatever file stands under the new name.
bool RenameFileReplace(const std::string &oldName, const std::string &newName);

} // namespace vardel
