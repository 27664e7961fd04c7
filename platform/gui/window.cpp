/*
 * Limits how often a window repaints and tells whether a real screen is present. LimitPaintRate
 * attaches a PaintRateLimiter as a child of the window, so it is deleted with the window. The
 * limiter swallows UpdateRequest events that arrive within the interval and posts one replacement
 * once the interval ends. HasRealDisplay checks the test override first, then the Qt platform
 * name.
 */
#include "window.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace vardel {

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
        // This is the first paint, or the interval has passed, so the timer restarts and the paint
        // goes through.
        if (!painted_.isValid() || painted_.elapsed() >= intervalMs_) {
            painted_.start();
            return false;
        }
        // pending_ keeps at most one timer per interval. For example, with 40 ms and a request at
        // 15 ms, the wait is 25 ms.
        if (!pending_) {
            pending_ = true;
            const int wait = intervalMs_ - static_cast<int>(painted_.elapsed());
            // The QPointer becomes null if the window is destroyed before the timer fires.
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
    // perSecond must be nonzero: 25 gives 40 ms, and anything above 1000 gives 0, which lets every
    // paint through.
    new PaintRateLimiter(window, 1000 / perSecond);
}

namespace {
// -1 means no override is set.
int g_realDisplayOverride = -1;
} // namespace

void SetRealDisplayForTesting(int present) { g_realDisplayOverride = present; }

bool HasRealDisplay()
{
    if (g_realDisplayOverride >= 0)
        return g_realDisplayOverride != 0;
    // No application, or one without a GUI, means no display.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    const QString p = QGuiApplication::platformName();
    // An empty platform name also counts as no display.
    return p != QLatin1String("offscreen") && p != QLatin1String("minimal") &&
           p != QLatin1String("vnc") && !p.isEmpty();
}

} // namespace vardel
