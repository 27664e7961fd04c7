#include "fileutil.h"

#include "exceptions.h"
#include "filecopy.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardel {

std::string ExtractFilePath(const std::string &path)
{
    const auto pos = path.rfind(PathDelim);
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string SysErrorMessage(int errorCode) { return std::strerror(errorCode); }

bool FileExists(const std::string &path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string &path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string &path) { return ::unlink(path.c_str()) == 0; }

bool CreateDir(const std::string &path) { return ::mkdir(path.c_str(), 0777) == 0; }

void MkDir(const std::string &path)
{
    if (::mkdir(path.c_str(), 0777) != 0) {
        const int err = errno;
        throw EInOutError(SysErrorMessage(err) + ": \"" + path + "\"", err);
    }
}

bool RenameFile(const std::string &oldName, const std::string &newName)
{
    // renameat2 with RENAME_NOREPLACE is atomic; fall back to link+unlink
    // where the filesystem lacks it.
    if (::renameat2(AT_FDCWD, oldName.c_str(), AT_FDCWD, newName.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::link(oldName.c_str(), newName.c_str()) != 0)
        return false;
    ::unlink(oldName.c_str());
    return true;
}

bool WriteAll(int fd, const void *data, size_t count)
{
    const char *p = static_cast<const char *>(data);
    while (count > 0) {
        const ssize_t n = ::write(fd, p, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

int CreateTempBeside(const std::string &target, unsigned mode, std::string &path)
{
    const std::string dir = ExtractFilePath(target);
    // Leaves room for the suffix within the name length limit.
    const std::string base = target.substr(dir.size()).substr(0, 200);
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix;
        for (int i = 0; i < 6; ++i)
            suffix += alphabet[random() % (sizeof alphabet - 1)];
        path = dir + "." + base + ".vardel-" + suffix;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            break;
    }
    path.clear();
    return -1;
}

bool RenameFileReplace(const std::string &oldName, const std::string &newName)
{
    if (DirectoryExists(newName))
        return false;
    if (::rename(oldName.c_str(), newName.c_str()) == 0)
        return true;
    // Another filesystem (a download directory on another disk): a move
    // there is a whole copy, then the removal of the original.
    if (errno != EXDEV || !CopyFile(oldName, newName))
        return false;
    ::unlink(oldName.c_str());
    return true;
}

} // namespace vardel
