#include "application.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include <climits>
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

bool EventLoopRunning()
{
    return QCoreApplication::instance() && QThread::currentThread()->loopLevel() > 0;
}

void ChooseHeadlessWithoutDisplay()
{
    const auto set = [](const char *name) {
        const char *v = std::getenv(name);
        return v && *v;
    };
    if (!set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

bool Terminated() { return g_terminated; }

void ResetTerminatedForTesting() { g_terminated = false; }

namespace {
// Holds back a paint that comes too soon after the last one and sends it
// again once the interval is over; what was to be painted is kept.
class PaintRateLimiter : public QObject {
public:
    PaintRateLimiter(QWidget *window, int intervalMs) : QObject(window), window_(window), intervalMs_(intervalMs)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != window_ || event->type() != QEvent::UpdateRequest)
            return false;
        if (!painted_.isValid() || painted_.elapsed() >= intervalMs_) {
            painted_.start();
            return false;
        }
        if (!pending_) {
            pending_ = true;
            const int wait = intervalMs_ - static_cast<int>(painted_.elapsed());
            QPointer<QWidget> window = window_;
            QTimer::singleShot(wait < 1 ? 1 : wait, this, [this, window] {
                pending_ = false;
                if (window)
                    QCoreApplication::postEvent(window, new QEvent(QEvent::UpdateRequest),
                                                Qt::LowEventPriority);
            });
        }
        return true;
    }

private:
    QWidget *window_;
    int intervalMs_;
    QElapsedTimer painted_;
    bool pending_ = false;
};
} // namespace

void LimitPaintRate(QWidget *window, int perSecond)
{
    new PaintRateLimiter(window, 1000 / perSecond);
}

namespace {
int g_realDisplayOverride = -1;
} // namespace

void SetRealDisplayForTesting(int present) { g_realDisplayOverride = present; }

bool HasRealDisplay()
{
    if (g_realDisplayOverride >= 0)
        return g_realDisplayOverride != 0;
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    const QString p = QGuiApplication::platformName();
    return p != QLatin1String("offscreen") && p != QLatin1String("minimal") &&
           p != QLatin1String("vnc") && !p.isEmpty();
}

} // namespace vardel
