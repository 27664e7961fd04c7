#include "application.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>

#include <unistd.h>

#include <climits>

namespace vardel {

namespace {
std::vector<std::string> g_args;
std::string g_exeOverride;
bool g_terminated = false;

std::string RealExeName()
{
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    if (n <= 0)
        return g_args.empty() ? std::string() : g_args[0];
    return std::string(buf, static_cast<size_t>(n));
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
    if (QCoreApplication::instance())
        QCoreApplication::quit();
}

bool Terminated() { return g_terminated; }

void ResetTerminatedForTesting() { g_terminated = false; }

bool HasRealDisplay()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    const QString p = QGuiApplication::platformName();
    return p != QLatin1String("offscreen") && p != QLatin1String("minimal") &&
           p != QLatin1String("vnc") && !p.isEmpty();
}

} // namespace vardel
