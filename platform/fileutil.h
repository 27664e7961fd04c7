#pragma once

#include <cstdint>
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
bool IsSymLink(const std::string &path);
// The size of a file in bytes; -1 when it cannot be told.
int64_t FileSize(const std::string &path);
bool DeleteFile(const std::string &path);       // true when the file was removed
bool CreateDir(const std::string &path);        // one level; true on success
// One level, like CreateDir, but a failure raises EInOutError with the
// system's reason.
void MkDir(const std::string &path);
// Writes every byte to a file descriptor; false on a failure (errno set).
bool WriteAll(int fd, const void *data, size_t count);

// Whether `dir` is a directory that holds no entry at all; false when it
// cannot be read.
bool IsEmptyDirectory(const std::string &dir);
// Whether two paths name one existing file or directory.
bool SameFile(const std::string &a, const std::string &b);
// Whether `path` names the file open as `fd` now: false once it has been
// renamed or removed, or another file put in its place.
bool IsFileAt(int fd, const std::string &path);
// Whether `path` is the directory `dir` or lies below it, links resolved;
// false unless both exist.
bool IsSameOrInside(const std::string &path, const std::string &dir);
// Whether `path` lies below `dir` (not the same), for paths that may not
// exist yet: each as it will be once made, its existing part with links
// resolved and the rest as written.
bool WillBeInside(const std::string &path, const std::string &dir);
// Removes everything inside `dir` but its entry named `keep`; `dir` stays.
// A link is removed, never followed, and `dir` must not be one. A mount
// point inside (another filesystem, or a bind mount of any directory) is
// never crossed: it fails with EBUSY and nothing behind it is touched. 0,
// or the error number, with the path that could not be removed in `failed`.
int EmptyDirectory(const std::string &dir, std::string &failed, const std::string &keep = "");

} // namespace vardel
