#pragma once

#include <cstdint>
#include <string>

namespace vardel {

// Open modes: access in the low nibble, sharing in the next, creation above.
enum : unsigned {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareCompat = 0x0000,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFF00,
};

// An unbuffered file stream. Sharing modes are kept with advisory locks
// (flock), which every opener in this program takes: a stream that may
// write and denies others writing holds the file exclusively, a reading
// stream that denies writing holds it shared, so a writer and such a reader
// (or two writers) never have one file open at once.
class TFileStream {
public:
    // Raises EFOpenError, or EFCreateError with fmCreate, naming the file and
    // the system's reason.
    TFileStream(const std::string &fileName, unsigned mode);
    ~TFileStream();
    TFileStream(const TFileStream &) = delete;
    TFileStream &operator=(const TFileStream &) = delete;

    // Raw calls: the count moved, or -1 on failure (errno set).
    int64_t Read(void *buffer, size_t count);
    int64_t Write(const void *buffer, size_t count);
    // Whole transfers; a failure or a short count raises EReadError/EWriteError.
    void ReadBuffer(void *buffer, size_t count);
    void WriteBuffer(const void *buffer, size_t count);

    int64_t Seek(int64_t offset, int whence); // SEEK_SET, SEEK_CUR, SEEK_END
    int64_t Position();
    int64_t Size();
    void SetSize(int64_t size);               // raises EWriteError
    // Cuts the file to nothing unless it is empty already (cutting an empty
    // file is not free: some filesystems then force its data to the disk
    // when it is closed). False when that fails; never raises.
    bool Empty() noexcept;
    void Flush();                             // to the disk; raises EWriteError

    int Handle() const { return fd_; }
    const std::string &FileName() const { return fileName_; }

private:
    std::string fileName_;
    int fd_ = -1;
};

// Every byte of a file, read through a stream that lets others read it but
// not write it meanwhile; raises EFOpenError when it cannot be opened, and
// EReadError when it cannot be read whole.
std::string ReadWholeFile(const std::string &fileName);

// The errors a stream raises, for other writers of files to raise alike:
// EFCreateError when `create`, else EFOpenError, naming the file.
[[noreturn]] void RaiseFileError(bool create, const std::string &fileName, const std::string &reason);
// The reason given when another opener holds the file.
std::string InUseReason();

} // namespace vardel
