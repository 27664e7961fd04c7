#include "tempfile.h"

#include "fileutil.h"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardel {

namespace {

const char kTempMark[] = ".vardel-";
constexpr size_t kTempMarkLength = sizeof kTempMark - 1;
constexpr size_t kSuffixLength = 6;
// A leftover is older than this; a younger file may be another run's at work.
constexpr time_t kYoungSeconds = 60;

bool IsAlnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The directories already cleared in this process, by path: one that is
// removed and made again under the same path starts without leftovers.
bool FirstWriteInto(const std::string &dir)
{
    static std::set<std::string> seen;
    return seen.insert(dir).second;
}

} // namespace

bool IsOwnTempName(const std::string &name)
{
    // "." + at least one character + mark + suffix
    if (name.size() < 2 + kTempMarkLength + kSuffixLength || name[0] != '.')
        return false;
    const size_t mark = name.size() - kSuffixLength - kTempMarkLength;
    if (name.compare(mark, kTempMarkLength, kTempMark) != 0)
        return false;
    for (size_t i = name.size() - kSuffixLength; i < name.size(); ++i)
        if (!IsAlnum(name[i]))
            return false;
    return true;
}

void RemoveTempLeftovers(const std::string &dir)
{
    const int dirFd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    DIR *d = ::fdopendir(dirFd);
    if (!d) {
        ::close(dirFd);
        return;
    }
    while (const dirent *e = ::readdir(d)) {
        if (!IsOwnTempName(e->d_name))
            continue;
        // Only a plain file that nobody holds: a temporary file in use keeps
        // its lock until it has been renamed, and one made this minute may
        // not have its lock yet.
        const int fd = ::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime < std::time(nullptr) - kYoungSeconds &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            (void)::unlinkat(dirFd, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(d);
}

int CreateTempBeside(const std::string &target, unsigned mode, std::string &path)
{
    const std::string dir = ExtractFilePath(target);
    if (FirstWriteInto(dir))
        RemoveTempLeftovers(dir);
    // Leaves room for the suffix within the name length limit.
    const std::string base = target.substr(dir.size()).substr(0, 200);
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix;
        for (size_t i = 0; i < kSuffixLength; ++i)
            suffix += alphabet[random() % (sizeof alphabet - 1)];
        path = dir + "." + base + kTempMark + suffix;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            // A new file: no sweep removes it before this lock (see above).
            (void)::flock(fd, LOCK_EX | LOCK_NB);
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    path.clear();
    return -1;
}

} // namespace vardel
