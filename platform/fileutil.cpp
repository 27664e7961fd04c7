#include "fileutil.h"

#include "exceptions.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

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

bool IsSymLink(const std::string &path)
{
    struct stat st;
    return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

int64_t FileSize(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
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

bool SameFile(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool IsFileAt(int fd, const std::string &path)
{
    struct stat open, named;
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

namespace {
std::string RealPath(const std::string &p)
{
    char *real = ::realpath(p.c_str(), nullptr);
    std::string r = real ? real : "";
    std::free(real);
    return r;
}

bool SameOrBelow(const std::string &r, const std::string &d)
{
    if (r.empty() || d.empty())
        return false;
    return r == d || (r.size() > d.size() && r.compare(0, d.size(), d) == 0 &&
                      (d.back() == PathDelim || r[d.size()] == PathDelim));
}

// The path as it will be once made: its deepest existing ancestor with links
// resolved, then the rest of it as written ("." and ".." taken in the text).
std::string PlannedPath(const std::string &path)
{
    std::string head = path;
    if (head.empty() || head[0] != PathDelim) {
        char *cwd = ::getcwd(nullptr, 0);
        if (!cwd)
            return "";
        head = std::string(cwd) + PathDelim + head;
        std::free(cwd);
    }
    std::vector<std::string> rest;
    std::string real = RealPath(head);
    while (real.empty()) {
        const size_t cut = head.find_last_of(PathDelim);
        if (cut == std::string::npos)
            return "";
        rest.push_back(head.substr(cut + 1));
        head.erase(cut == 0 ? 1 : cut);
        real = RealPath(head);
        if (real.empty() && head.size() == 1)
            return "";
    }
    for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
        if (it->empty() || *it == ".")
            continue;
        if (*it == "..") {
            const size_t cut = real.find_last_of(PathDelim);
            real.erase(cut == 0 ? 1 : cut);
            continue;
        }
        if (real.back() != PathDelim)
            real += PathDelim;
        real += *it;
    }
    return real;
}
// Where an absolute path, links resolved, lies on its filesystem: the
// mount's device and its path from the filesystem's own root. A bind mount
// is a second path to a directory; this place is the same through both.
struct TFsPlace {
    std::string device;
    std::string path;
};

// A field of the mount table, whose blanks, tabs, line feeds and
// backslashes stand as \ooo.
std::string MountField(const std::string &field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && std::isdigit(static_cast<unsigned char>(field[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(field[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(field[i + 3]))) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::optional<TFsPlace> FsPlace(const std::string &path)
{
    if (path.empty() || path[0] != PathDelim)
        return std::nullopt;
    std::ifstream table("/proc/self/mountinfo");
    if (!table)
        return std::nullopt;
    // The deepest mount point that holds the path; of mounts on one point
    // the last listed is the one on top.
    std::optional<TFsPlace> place;
    size_t deepest = 0;
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (!(fields >> id >> parent >> device >> root >> point))
            continue;
        root = MountField(root);
        point = MountField(point);
        if (!SameOrBelow(path, point) || point.size() < deepest)
            continue;
        deepest = point.size();
        // What follows the mount point: empty, or beginning with "/".
        const std::string rest = point == "/" ? path : path.substr(point.size());
        place = TFsPlace{device, root == "/" ? (rest.empty() ? root : rest) : root + rest};
    }
    return place;
}

enum class TOnDisk { odApart, odSame, odBelow };

// Where `path` lies against `dir` on the filesystem that holds both,
// through whatever mounts each is reached.
TOnDisk OnDisk(const std::string &path, const std::string &dir)
{
    const auto p = FsPlace(path), d = FsPlace(dir);
    if (!p || !d || p->device != d->device || !SameOrBelow(p->path, d->path))
        return TOnDisk::odApart;
    return p->path == d->path ? TOnDisk::odSame : TOnDisk::odBelow;
}
} // namespace

bool IsSameOrInside(const std::string &path, const std::string &dir)
{
    const std::string p = RealPath(path), d = RealPath(dir);
    return SameOrBelow(p, d) || OnDisk(p, d) != TOnDisk::odApart;
}

bool WillBeInside(const std::string &path, const std::string &dir)
{
    const std::string p = PlannedPath(path), d = PlannedPath(dir);
    if (p.empty() || d.empty() || p == d)
        return false;
    // The same directory through a second path is a copy onto itself, as
    // with one path.
    return SameOrBelow(p, d) || OnDisk(p, d) == TOnDisk::odBelow;
}

namespace {
// Far deeper than any release; the descent holds a descriptor a level.
constexpr int kMaxEmptyDepth = 256;

// The mount an entry is reached through. A bind mount of a directory of the
// same filesystem has its device, so the kernel's mount id tells it apart;
// a kernel too old to give one (before 5.8) leaves the device alone.
struct TMount {
    bool byId = false;
    uint64_t id = 0;
    dev_t device = 0;
    bool operator==(const TMount &) const = default;
};

bool StatMount(int dirFd, const char *name, int flags, struct statx &stx, TMount &mount)
{
    if (::statx(dirFd, name, flags | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MNT_ID, &stx) != 0)
        return false;
    mount.byId = (stx.stx_mask & STATX_MNT_ID) != 0;
    mount.id = mount.byId ? stx.stx_mnt_id : 0;
    mount.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    return true;
}

// Removes everything inside the directory that `dirFd` holds (and closes
// it); never follows a link, and never crosses a mount point: one found
// inside fails with EBUSY, the error its removal would give, before
// anything behind it is touched. 0, or the error number with the failing
// path in `failed`.
int EmptyDirectoryAt(int dirFd, const std::string &path, const TMount &mount, int depth, std::string &failed,
                     const std::string &keep)
{
    DIR *d = depth <= kMaxEmptyDepth ? ::fdopendir(dirFd) : nullptr;
    if (!d) {
        const int err = depth <= kMaxEmptyDepth ? errno : ELOOP;
        ::close(dirFd);
        failed = path;
        return err;
    }
    int result = 0;
    const auto fail = [&](const std::string &where) {
        result = errno;
        failed = where;
    };
    while (result == 0) {
        errno = 0;
        const dirent *e = ::readdir(d);
        if (!e) {
            if (errno != 0)
                fail(path);
            break;
        }
        const std::string name = e->d_name;
        if (name == "." || name == ".." || name == keep)
            continue;
        const std::string child = path + PathDelim + name;
        struct statx stx;
        TMount childMount;
        if (!StatMount(dirfd(d), e->d_name, 0, stx, childMount)) {
            fail(child);
        } else if (childMount != mount) {
            errno = EBUSY;
            fail(child);
        } else if (S_ISDIR(stx.stx_mode)) {
            const int childFd = ::openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (childFd < 0)
                fail(child);
            else if ((result = EmptyDirectoryAt(childFd, child, mount, depth + 1, failed, "")) == 0 &&
                     ::unlinkat(dirfd(d), e->d_name, AT_REMOVEDIR) != 0)
                fail(child);
        } else if (::unlinkat(dirfd(d), e->d_name, 0) != 0) {
            fail(child);
        }
    }
    ::closedir(d);
    return result;
}
} // namespace

bool IsEmptyDirectory(const std::string &dir)
{
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return false;
    bool empty = true;
    while (const dirent *e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(d);
    return empty;
}

int EmptyDirectory(const std::string &dir, std::string &failed, const std::string &keep)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct statx stx;
    TMount mount;
    if (fd < 0 || !StatMount(fd, "", AT_EMPTY_PATH, stx, mount)) {
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        failed = dir;
        return err;
    }
    return EmptyDirectoryAt(fd, dir, mount, 0, failed, keep);
}

} // namespace vardel
