#include "replacefile.h"

#include "fileutil.h"
#include "tempfile.h"
#include "uniquefd.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardel {

namespace {

// Removes the temporary file unless it got as far as its rename.
class TempName {
public:
    ~TempName()
    {
        if (!path.empty()) {
            const int err = errno;
            ::unlink(path.c_str());
            errno = err;
        }
    }
    std::string path;
};

// Gives a new file the owner, group and permissions of the one it replaces;
// false when the system does not let us (another user's file, a group we
// are not in, a set-group-ID bit).
bool TakeOverIdentity(int fd, const struct stat &old)
{
    struct stat now;
    if (::fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    // After the owner: a change of owner clears the set-ID bits.
    if (::fchmod(fd, old.st_mode & 07777) != 0 || ::fstat(fd, &now) != 0)
        return false;
    return now.st_uid == old.st_uid && now.st_gid == old.st_gid &&
           (now.st_mode & 07777) == (old.st_mode & 07777);
}

void SyncDirectoryOf(const std::string &path)
{
    const std::string dir = ExtractFilePath(path);
    UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Valid())
        (void)::fsync(fd.Get());
}

// 0, or the error number; the file's own descriptor is open for writing.
int RewriteInPlace(int fd, off_t oldSize, int64_t newSize, bool durable,
                   const std::function<bool(int)> &fill)
{
    if (newSize > oldSize && ::fallocate(fd, 0, 0, static_cast<off_t>(newSize)) != 0 &&
        errno != EOPNOTSUPP) {
        const int err = errno;
        // A partial reservation may have grown the file.
        (void)!::ftruncate(fd, oldSize);
        return err;
    }
    if (::lseek(fd, 0, SEEK_SET) != 0 || !fill(fd))
        return errno;
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(fd, end) != 0 || (durable && ::fsync(fd) != 0))
        return errno;
    return 0;
}

} // namespace

int ReplaceFile(const std::string &target, const TReplaceOptions &options,
                const std::function<bool(int fd)> &fill, TReplaceRoad *road)
{
    if (road)
        *road = TReplaceRoad::rrNone;
    std::string path = target;
    if (options.throughLinks) {
        if (char *real = ::realpath(target.c_str(), nullptr)) {
            path = real;
            std::free(real);
        }
    }

    struct stat old;
    bool exists = ::lstat(path.c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
        return errno;
    if (exists && S_ISDIR(old.st_mode))
        return EISDIR;
    if (exists && options.unlessSameAs && old.st_dev == options.unlessSameAs->st_dev &&
        old.st_ino == options.unlessSameAs->st_ino)
        return 0;
    const bool regular = exists && S_ISREG(old.st_mode);
    // The refusals a plain rewrite would meet; the lock keeps the other
    // openers of this program out until the new content is in place.
    UniqueFd existing;
    if (exists) {
        existing.Reset(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (!existing.Valid() && errno != ENOENT) // a dangling link is simply replaced
            return errno;
        if (existing.Valid() && ::flock(existing.Get(), LOCK_EX | LOCK_NB) != 0)
            return errno;
    }

    // Further hard links would keep the old content under their names.
    if (!regular || old.st_nlink == 1) {
        TempName temp;
        UniqueFd out(CreateTempBeside(path, regular ? 0600 : options.newFileMode, temp.path));
        if (!out.Valid()) {
            // A directory that refuses new files may still let its files be
            // written; anything else (a full or read-only disk) would fail
            // the rewrite too, after it had cut the old content.
            if (!regular || (errno != EACCES && errno != EPERM))
                return errno;
        } else if (!regular || TakeOverIdentity(out.Get(), old)) {
            // A write that fails only at its close must not replace a good
            // file; a second descriptor keeps the temporary file locked
            // until its rename.
            UniqueFd lock(::dup(out.Get()));
            if (!fill(out.Get()) || (options.durable && ::fsync(out.Get()) != 0) || !lock.Valid() ||
                !out.Close() || ::rename(temp.path.c_str(), path.c_str()) != 0)
                return errno;
            temp.path.clear();
            if (options.durable)
                SyncDirectoryOf(path);
            if (road)
                *road = TReplaceRoad::rrRename;
            return 0;
        }
    }

    const int err = RewriteInPlace(existing.Get(), old.st_size, options.size, options.durable, fill);
    if (err == 0 && road)
        *road = TReplaceRoad::rrInPlace;
    return err;
}

} // namespace vardel
