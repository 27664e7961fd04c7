#include "filecopy.h"

#include "fileutil.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

namespace vardel {

namespace {
std::function<int(const std::string &, int)> g_setAttr;
constexpr size_t kBufferSize = 1 << 20;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int Get() const { return fd_; }
    bool Close()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// Removes the temporary file unless the copy got as far as the rename.
class TempName {
public:
    ~TempName()
    {
        if (!path.empty())
            ::unlink(path.c_str());
    }
    std::string path;
};

bool CopyData(int from, int to)
{
    // The kernel copies without a trip through our memory where it can.
    for (;;) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (n == 0)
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

// Whether an existing target would let itself be rewritten in place: the
// same refusals an in-place copy would meet.
bool TargetAcceptsWrite(const std::string &target)
{
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0)
        return errno == ENOENT;
    Fd fd(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.Get() < 0)
        return errno == ENOENT; // a dangling link is simply replaced
    // Another opener of this program holding the file keeps it.
    return ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0;
}
} // namespace

bool CopyFile(const std::string &source, const std::string &target)
{
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0)
        return false;
    struct stat st;
    if (::fstat(in.Get(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    // The umask decides the rest, as for any new file.
    const mode_t mode = 0666 | (st.st_mode & 0111);
    // A replaced file keeps its own permissions: a download carries none,
    // and an installed program must stay runnable after its update.
    struct stat old;
    const bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    TempName temp;
    // Beside the target, so the rename stays on one filesystem; hidden, so a
    // later directory search passes the leftover of a crash.
    Fd out(CreateTempBeside(target, mode, temp.path));
    if (out.Get() < 0)
        return false;
    if (replacing && ::fchmod(out.Get(), old.st_mode & 07777) != 0)
        return false;
    if (!CopyData(in.Get(), out.Get()) || !out.Close())
        return false;
    if (!TargetAcceptsWrite(target))
        return false;
    if (::rename(temp.path.c_str(), target.c_str()) != 0)
        return false;
    temp.path.clear();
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
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.Get() >= 0 && ::syncfs(fd.Get()) == 0;
}

} // namespace vardel
