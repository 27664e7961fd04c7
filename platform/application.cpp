#include "application.h"

#include "rules/text.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace vardel {

namespace {
std::vector<std::string> g_args;
std::string g_exeOverride;
bool g_terminated = false;

// Read once: the executable's path does not change while it runs, and every
// request would otherwise ask the kernel again.
const std::string &RealExeName()
{
    static const std::string name = [] {
        char buf[PATH_MAX + 1];
        const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
        if (n <= 0)
            return g_args.empty() ? std::string() : g_args[0];
        return std::string(buf, static_cast<size_t>(n));
    }();
    return name;
}
} // namespace

void SetCommandLine(const std::vector<std::string> &args) { g_args = args; }

int ParamCount() { return g_args.empty() ? 0 : static_cast<int>(g_args.size()) - 1; }

std::string ParamStr(int index)
{
    if (index == 0)
        return ExeName();
    if (index < 0 || index >= static_cast<int>(g_args.size()))
        return {};
    return g_args[static_cast<size_t>(index)];
}

std::string ExeName() { return g_exeOverride.empty() ? RealExeName() : g_exeOverride; }

void SetExeNameForTesting(const std::string &path) { g_exeOverride = path; }

void ProcessMessages()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void Terminate()
{
    g_terminated = true;
    if (EventLoopRunning())
        QCoreApplication::quit();
}

void WriteToStderr(const std::string &text)
{
    const std::string line = WithLineFeeds(text) + '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

bool EventLoopRunning()
{
    return QCoreApplication::instance() && QThread::currentThread()->loopLevel() > 0;
}

std::string QtPlatforms()
{
    const auto given = [](const char *name) {
        const char *v = std::getenv(name);
        return v && *v;
    };
    if (given("QT_QPA_PLATFORM"))
        return {};
    if (!given("DISPLAY") && !given("WAYLAND_DISPLAY"))
        return "offscreen";
    // Qt's own order: Wayland first where it is named or is the session's,
    // an empty name counting as named, as Qt counts it. Qt's last resort,
    // xcb where no DISPLAY is set, could only fail: the offscreen platform
    // takes its place.
    const char *session = std::getenv("XDG_SESSION_TYPE");
    std::string platforms;
    if (std::getenv("WAYLAND_DISPLAY") || (session && std::string(session) == "wayland"))
        platforms += "wayland;";
    if (std::getenv("DISPLAY"))
        platforms += "xcb;";
    return platforms + "offscreen";
}

bool Terminated() { return g_terminated; }

void ResetTerminatedForTesting() { g_terminated = false; }

} // namespace vardel
