/*
 * Runs a test body in a forked child, as another user unless uid is 0, and brings its string
 * result back through a pipe. The parent reads until the child's end closes, then reaps the child.
 */
#include "child.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

std::string InChild(uid_t uid, const std::function<std::string()> &body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // A failure to drop privileges becomes the result text, and body is not run.
        std::string result;
        // Groups go first because after setuid the child could no longer change them; uid also
        // serves as the gid.
        if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
            result = "setuid failed";
        else
            result = body();
        (void)!::write(fds[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string result;
    char buf[4096];
    ssize_t n;
    // End of file comes only because the parent closed its own write end first; the child's exit
    // closes the other.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        result.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return result;
}

} // namespace testsupport
