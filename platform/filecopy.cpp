#include "filecopy.h"

#include "fileutil.h"
#include "replacefile.h"
#include "uniquefd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

namespace vardel {

namespace {
std::function<int(const std::string &, int)> g_setAttr;
constexpr size_t kBufferSize = 1 << 20;

// Copies a file of `size` bytes, as it was when its size was taken.
bool CopyData(int from, int to, off_t size)
{
    // The kernel copies without a trip through our memory where it can.
    off_t copied = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (n == 0)
            return true;
        // The end is known: no further call to find it.
        if (n > 0 && (copied += n) == size)
            return true;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return false;
        break;
    }
    // One buffer for every copy: filling a fresh one per file costs more
    // than copying a small file.
    static const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    for (;;) {
        const ssize_t n = ::read(from, buffer.get(), kBufferSize);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        if (!WriteAll(to, buffer.get(), static_cast<size_t>(n)))
            return false;
    }
}
} // namespace

bool CopyFile(const std::string &source, const std::string &target)
{
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!in.Valid() || ::fstat(in.Get(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    TReplaceOptions options;
    // The umask decides the rest, as for any new file.
    options.newFileMode = 0666 | (st.st_mode & 0111);
    options.size = st.st_size;
    // Where the two directories coincide the file is already its own copy,
    // and rewriting it in place would read what it has just cut.
    options.unlessSameAs = &st;
    const int err = ReplaceFile(target, options, [&](int fd) { return CopyData(in.Get(), fd, st.st_size); });
    errno = err;
    return err == 0;
}

bool RenameFileReplace(const std::string &oldName, const std::string &newName)
{
    // A directory under the new name refuses the rename (EISDIR).
    if (::rename(oldName.c_str(), newName.c_str()) == 0)
        return true;
    // Another filesystem (a download directory on another disk): a move
    // there is a whole copy, then the removal of the original.
    if (errno != EXDEV || !CopyFile(oldName, newName))
        return false;
    ::unlink(oldName.c_str());
    return true;
}

int FileSetAttr(const std::string &path, int attr)
{
    if (g_setAttr)
        return g_setAttr(path, attr);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    const mode_t mode = (attr & faReadOnly) ? (st.st_mode & ~mode_t(0222)) : (st.st_mode | S_IWUSR);
    return ::chmod(path.c_str(), mode & 07777) == 0 ? 0 : errno;
}

void SetFileSetAttrForTesting(std::function<int(const std::string &, int)> replacement)
{
    g_setAttr = std::move(replacement);
}

bool FlushToDisk(const std::string &path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.Valid() && ::syncfs(fd.Get()) == 0;
}

} // namespace vardel
