/*
 * Implements TFileStream on POSIX descriptors. The constructor turns the mode into open flags,
 * refuses a directory, takes a non-blocking flock chosen by the sharing bits, and only then
 * empties a file opened with fmCreate. Read and Write loop over partial transfers and EINTR, and
 * ReadBuffer and WriteBuffer raise when a count falls short. Each constructor failure closes the
 * descriptor before raising, because a constructor that throws runs no destructor.
 */
#include "filestream.h"

#include "exceptions.h"
#include "fileutil.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardel {

std::string InUseReason() { return "a fájlt egy másik folyamat használja"; }

void RaiseFileError(bool create, const std::string &fileName, const std::string &reason)
{
    if (create)
        throw EFCreateError("Nem hozható létre a fájl: \"" + fileName + "\": " + reason);
    throw EFOpenError("Nem nyitható meg a fájl: \"" + fileName + "\": " + reason);
}

TFileStream::TFileStream(const std::string &fileName, unsigned mode) : fileName_(fileName)
{
    // All eight bits of fmCreate must be set, so fmCreate | fmShareExclusive (0xFF10) gives create
    // true, access 0 and share 0x10.
    const bool create = (mode & fmCreate) == fmCreate;
    const unsigned access = mode & 0x3u;
    const unsigned share = mode & 0xF0u;
    const bool writes = create || access == fmOpenWrite || access == fmOpenReadWrite;

    int flags = O_CLOEXEC;
    if (create)
        flags |= O_RDWR | O_CREAT; // emptied only once the lock is ours
    else if (access == fmOpenWrite)
        flags |= O_WRONLY;
    else if (access == fmOpenReadWrite)
        flags |= O_RDWR;
    else
        flags |= O_RDONLY;

    fd_ = ::open(fileName.c_str(), flags, 0666);
    if (fd_ < 0)
        RaiseFileError(create, fileName, SysErrorMessage(errno));
    // Only reading opens a directory; nothing else is a stream.
    struct stat st;
    // A write open of a directory already fails at open with EISDIR, so the check is needed only
    // for read-only opens.
    if (!writes && (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode))) {
        ::close(fd_);
        fd_ = -1;
        RaiseFileError(create, fileName, SysErrorMessage(EISDIR));
    }

    int lock = 0;
    // Compat, Exclusive, DenyRead, and DenyWrite on a writing stream all take LOCK_EX. For
    // example, fmOpenRead | fmShareDenyWrite takes LOCK_SH, while fmOpenWrite | fmShareDenyWrite
    // takes LOCK_EX.
    if (share == fmShareDenyNone)
        lock = 0;
    else if (share == fmShareDenyWrite && !writes)
        lock = LOCK_SH;
    else
        lock = LOCK_EX;
    // With LOCK_NB a lock held elsewhere fails at once with EWOULDBLOCK instead of waiting. That
    // failure is reported with the in-use reason, and any other failure with the system's text.
    if (lock != 0 && ::flock(fd_, lock | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        RaiseFileError(create, fileName, err == EWOULDBLOCK ? InUseReason() : SysErrorMessage(err));
    }
    // Truncation waits until the lock is held, so a file another opener holds is never emptied.
    // errno here comes from Empty's failed fstat or ftruncate.
    if (create && !Empty()) {
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        RaiseFileError(create, fileName, SysErrorMessage(err));
    }
}

TFileStream::~TFileStream()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Read stops at end of file with a short count: asking for 10 bytes with 4 left returns 4. An
// error after some bytes moved still returns that count, and -1 means nothing moved.
int64_t TFileStream::Read(void *buffer, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd_, static_cast<char *>(buffer) + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return done ? static_cast<int64_t>(done) : -1;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

int64_t TFileStream::Write(const void *buffer, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd_, static_cast<const char *>(buffer) + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return done ? static_cast<int64_t>(done) : -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

void TFileStream::ReadBuffer(void *buffer, size_t count)
{
    const int64_t n = Read(buffer, count);
    // A non-negative short count means end of file, and a negative one means errno holds the
    // failure.
    if (n != static_cast<int64_t>(count))
        throw EReadError("Olvasási hiba: \"" + fileName_ + "\": " +
                         (n < 0 ? SysErrorMessage(errno) : std::string("unexpected end of file")));
}

void TFileStream::WriteBuffer(const void *buffer, size_t count)
{
    const int64_t n = Write(buffer, count);
    if (n != static_cast<int64_t>(count))
        throw EWriteError("Írási hiba: \"" + fileName_ + "\": " + SysErrorMessage(errno));
}

int64_t TFileStream::Seek(int64_t offset, int whence)
{
    // Returns the new offset, or -1 as lseek gives it on failure.
    return static_cast<int64_t>(::lseek(fd_, static_cast<off_t>(offset), whence));
}

int64_t TFileStream::Position() { return Seek(0, SEEK_CUR); }

int64_t TFileStream::Size()
{
    struct stat st;
    return ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

void TFileStream::SetSize(int64_t size)
{
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
        throw EWriteError("Írási hiba: \"" + fileName_ + "\": " + SysErrorMessage(errno));
}

bool TFileStream::Empty() noexcept
{
    struct stat st;
    if (::fstat(fd_, &st) != 0)
        return false;
    // A file that is already empty skips ftruncate, which avoids the forced flush on close
    // described in the header.
    return st.st_size == 0 || ::ftruncate(fd_, 0) == 0;
}

void TFileStream::Flush()
{
    if (::fsync(fd_) != 0)
        throw EWriteError("Írási hiba: \"" + fileName_ + "\": " + SysErrorMessage(errno));
}

std::string ReadWholeFile(const std::string &fileName)
{
    // The shared lock makes this fail with the in-use reason while a writer holds the file
    // exclusively.
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    const int64_t size = stream.Size();
    std::string result;
    // A size of zero reads nothing and returns an empty string.
    if (size > 0) {
        result.resize(static_cast<size_t>(size));
        stream.ReadBuffer(result.data(), result.size());
    }
    return result;
}

} // namespace vardel
