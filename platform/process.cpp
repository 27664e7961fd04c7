/*
 * Launches programs detached from this process. ShellExecute either runs an executable file
 * directly, with arguments from SplitParams, or hands an existing non-executable file to xdg-open
 * found by FindInPath. It builds argv and the descriptor bound before forking, then forks twice.
 * The intermediate child starts a new session, forks the grandchild and exits at once, and the
 * parent reaps it. The grandchild runs ExecChild, which changes directory, closes descriptors from
 * 3 up, resets signal state and execs, exiting with 127 on failure.
 */
#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vardel {

namespace {
bool IsExecutableFile(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The first executable "name" along PATH, or "".
std::string FindInPath(const std::string &name)
{
    const char *env = std::getenv("PATH");
    std::string rest = env ? env : "/usr/local/bin:/usr/bin:/bin";
    // The appended colon ends the last directory so the loop tests it too; "/usr/bin:/bin" becomes
    // "/usr/bin:/bin:" and both are tried.
    rest += ':';
    std::string dir;
    for (const char c : rest) {
        if (c != ':') {
            dir += c;
            continue;
        }
        // An empty PATH entry, as in "a::b" or a leading colon, stands for the current directory.
        std::string candidate = dir.empty() ? std::string(".") : dir;
        candidate.append(1, '/').append(name);
        if (IsExecutableFile(candidate))
            return candidate;
        dir.clear();
    }
    return std::string();
}

// Runs between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(const char *program, char *const argv[], const char *directory,
                            unsigned maxFd)
{
    if (::chdir(directory) != 0)
        ::_exit(127);
    // Our files, the log's lock among them, stay ours.
    if (::close_range(3, ~0U, 0) != 0)
        for (unsigned fd = 3; fd < maxFd; ++fd)
            ::close(static_cast<int>(fd));
    // The signal mask and an ignored SIGPIPE would survive execve, so the program starts with an
    // empty mask and default SIGPIPE whatever the parent set.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(program, argv, environ);
    ::_exit(127);
}
} // namespace

std::vector<std::string> SplitParams(const std::string &params)
{
    std::vector<std::string> args;
    std::string current;
    bool inArg = false;
    bool quoted = false;
    for (const char c : params) {
        if (c == '"') {
            // inArg is set even for a quote so that "" alone gives an empty argument; a"b c"
            // yields the single argument "ab c".
            quoted = !quoted;
            inArg = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inArg)
                args.push_back(current);
            current.clear();
            inArg = false;
        } else {
            current += c;
            inArg = true;
        }
    }
    if (inArg)
        args.push_back(current);
    return args;
}

void ShellExecute(const std::string &file, const std::string &params, const std::string &directory,
                  bool desktop)
{
    std::vector<std::string> args;
    std::string program;
    if (IsExecutableFile(file)) {
        program = file;
        // argv[0] is the file path as given.
        args.push_back(file);
        for (auto &a : SplitParams(params))
            args.push_back(std::move(a));
    } else {
        struct stat st;
        if (::stat(file.c_str(), &st) != 0 || !desktop)
            return;
        program = FindInPath("xdg-open");
        if (program.empty())
            return;
        args = {"xdg-open", file};
    }
    // Everything the children need is built before the fork.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    struct rlimit rl {};
    // Unknown or infinite soft limits fall back to 65536, the bound used only when close_range
    // fails.
    const unsigned maxFd = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                               ? static_cast<unsigned>(rl.rlim_cur)
                               : 65536u;

    // Double fork: the program is orphaned at once and adopted by init, so
    // it neither waits on us nor leaves a zombie behind.
    const pid_t child = ::fork();
    if (child < 0)
        return;
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
            ExecChild(program.c_str(), argv.data(), directory.c_str(), maxFd);
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    // The waited child exits right after its own fork, so this returns promptly; EINTR restarts
    // the wait.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace vardel
