/*
 * Copies the program into its own temporary directory and runs it through a shell under timeout,
 * capturing its output through popen. Run and RunForStandardError only choose the redirection
 * text. RunRedirected builds the command line, drains the pipe and maps the exit status.
 */
#include "install.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

namespace testsupport {

Install::Install()
{
    std::filesystem::copy_file(VARDEL_EXE, dir / "vardel");
}

Install::Result Install::Run(const std::vector<std::string> &args, int timeoutSeconds,
                             const std::string &environment, bool withStderr) const
{
    return RunRedirected(args, timeoutSeconds, environment, withStderr ? " 2>&1" : " 2>/dev/null");
}

Install::Result Install::RunForStandardError(const std::vector<std::string> &args, int timeoutSeconds,
                                             const std::string &environment) const
{
    // Standard error takes the pipe before standard output leaves it.
    return RunRedirected(args, timeoutSeconds, environment, " 2>&1 >/dev/null");
}

Install::Result Install::RunRedirected(const std::vector<std::string> &args, int timeoutSeconds,
                                       const std::string &environment,
                                       const std::string &redirections) const
{
    // cd / keeps the working directory outside the install directory.
    std::string cmd = "cd / && " + environment + " timeout -s KILL " +
                      std::to_string(timeoutSeconds) + " '" + Path("vardel") + "'";
    for (const auto &a : args)
        cmd += " '" + a + "'";
    cmd += redirections;
    Result r;
    FILE *p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    const int status = ::pclose(p);
    // 137 is 128 plus SIGKILL's 9, which is what the shell reports when timeout kills the program,
    // so a timed-out run gives -1.
    r.status = WIFEXITED(status) && WEXITSTATUS(status) != 137 ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace testsupport
