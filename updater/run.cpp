#include "uMain.h"

#include "platform/application.h"
#include "platform/gui/window.h"
#include "platform/gui/dialogs.h"
#include "platform/exceptions.h"
#include "rules/text.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPushButton>

namespace vardel {

namespace {
// What an error that leaves a section set gets: no exception may cross the
// event loop, so it stops here, is shown, and the run stays stopped with the
// window open. Without a screen nobody could close that window, so an
// unattended run ends instead, with a failure status.
void ReportError(const std::string &message)
{
    if (!message.empty()) {
        WriteToStderr(message);
        ShowErrorBox(message);
    }
    if (!HasRealDisplay() && EventLoopRunning())
        QCoreApplication::exit(1);
}
} // namespace

TfrmMain::TEventScope::~TEventScope()
{
    if (--form_.eventDepth_ == 0 && form_.closeRequested_)
        form_.CloseWhenIdle();
}

void TfrmMain::Close()
{
    closeRequested_ = true;
    // Inside an event of the window's own, its end queues the close.
    if (eventDepth_ == 0)
        CloseWhenIdle();
}

void TfrmMain::CloseWhenIdle()
{
    // Through the event queue: the window goes once the event loop has the
    // control again, not inside an event that lets pending events through.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (eventDepth_ == 0)
                QWidget::close();
        },
        Qt::QueuedConnection);
}

void TfrmMain::closeEvent(QCloseEvent *event)
{
    // The close box during a set sets no abort flag: the set runs to its
    // end with the window on screen, and then the program ends.
    if (eventDepth_ > 0) {
        closeRequested_ = true;
        event->ignore();
        return;
    }
    event->accept();
}

void TfrmMain::timerTimer()
{
    if (!isVisible() || btnRun->isEnabled())
        return;
    const TEventScope scope(*this);
    timer.stop();
    try {
        if (FSectionNo == 1) {
            ProcessSection("");
        } else {
            const std::string suffix = IntToStr(FSectionNo);
            if (!FIni->SectionExists("Resource" + suffix)) {
                Close();
                return;
            }
            ProcessSection(suffix);
        }
    } catch (const EAbort &) {
        // Only the abort button's own end of a set is no failure.
        if (!FAborted)
            setFailed_ = true;
        ReportError("");
        return;
    } catch (const std::exception &e) {
        FailSet(e.what());
        return;
    } catch (...) {
        FailSet("Ismeretlen hiba");
        return;
    }
    ++FSectionNo;
    timer.start();
}

void TfrmMain::FailSet(const std::string &message)
{
    setFailed_ = true;
    // An unattended run leaves the log as its only record of why. Nothing
    // may leave this handler, a failing log line neither.
    try {
        Log(message);
    } catch (...) {
    }
    ReportError(message);
}

void TfrmMain::btnRunClick()
{
    const TEventScope scope(*this);
    try {
        RunAfterUpdate();
    } catch (const std::exception &e) {
        ReportError(e.what());
    } catch (...) {
        ReportError("Ismeretlen hiba");
    }
    btnRun->setEnabled(false);
}

void TfrmMain::btnAbortClick()
{
    const TEventScope scope(*this);
    btnRun->setEnabled(true);
    FAborted = true;
    Close();
}

} // namespace vardel
