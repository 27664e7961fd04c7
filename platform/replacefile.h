#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct stat;

namespace vardel {

// How ReplaceFile put the new content in place.
enum class TReplaceRoad {
    rrNone,    // nothing was put in place
    rrRename,  // a temporary file beside the target, renamed over it
    rrInPlace, // the target itself, rewritten
};

struct TReplaceOptions {
    // Permissions of a file that did not exist; the umask applies.
    unsigned newFileMode = 0666;
    // Length of the new content when known: an in-place rewrite reserves
    // the space before it touches the old content.
    int64_t size = -1;
    // On the disk, directory entry included, before the call returns.
    bool durable = false;
    // Through a symbolic link, the file it points to is replaced; otherwise
    // the link itself is.
    bool throughLinks = false;
    // A target that is this file (device, inode) is its own new content: it
    // is left as it is and nothing is written.
    const struct stat *unlessSameAs = nullptr;
};

// Writes `target` anew with what `fill` writes to the descriptor it is given,
// from offset 0 (false on failure, errno set). 0 on success, else an error
// number; EWOULDBLOCK when another opener of this program holds the file.
//
// An existing file must first let itself be opened for writing, so a
// read-only file, a running program or a directory is refused and left as
// it was. Then one of two roads:
// - The content goes to a hidden temporary file beside the target, which is
//   renamed over it once complete, so a failure or a crash leaves the old
//   content whole. A replaced file keeps its owner, group and permissions.
// - Where that would lose what the file is (further hard links, an owner,
//   group or permission bit that the new file cannot be given) or the
//   directory refuses new files, the file is rewritten in place, as a plain
//   rewrite would. The space is reserved first, so a full disk leaves the
//   old content; a failure while writing leaves the file as far as it got.
int ReplaceFile(const std::string &target, const TReplaceOptions &options,
                const std::function<bool(int fd)> &fill, TReplaceRoad *road = nullptr);

} // namespace vardel
