#pragma once

#include "servers.h"

#include <string>
#include <vector>

namespace testsupport {

// A temporary install directory holding a copy of the real program, run as a
// separate process on the offscreen platform.
class Install {
public:
    Install();
    std::string Path(const std::string &name = "") const { return name.empty() ? dir.Path() : dir / name; }
    void WriteIni(const std::string &ini) const { WriteFile(Path("vardel.ini"), ini); }
    std::string Ini() const { return ReadFile(Path("vardel.ini")); }
    std::string Log() const { return Exists(Path("Vardel.log")) ? ReadFile(Path("Vardel.log")) : ""; }

    struct Result {
        int status = -1;      // exit status; -1 when it did not end by itself
        std::string output;   // standard output and error
    };
    // Runs the program with the arguments, from another working directory,
    // and waits at most `timeoutSeconds` for it to end. `environment` goes
    // before the command as it is (by default the offscreen platform);
    // without `withStderr` the output is standard output alone.
    Result Run(const std::vector<std::string> &args = {}, int timeoutSeconds = 60,
               const std::string &environment = "QT_QPA_PLATFORM=offscreen",
               bool withStderr = true) const;
    // Like Run, with standard error alone in `output`: standard output is
    // dropped.
    Result RunForStandardError(const std::vector<std::string> &args, int timeoutSeconds,
                               const std::string &environment) const;

    TempDir dir;

private:
    Result RunRedirected(const std::vector<std::string> &args, int timeoutSeconds,
                         const std::string &environment, const std::string &redirections) const;
};

} // namespace testsupport
