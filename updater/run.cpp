#include "uMain.h"

#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/exceptions.h"
#include "platform/textutil.h"

#include <QCoreApplication>
#include <QPushButton>

#include <cstdio>

namespace vardel {

namespace {
// What an error that leaves a section set gets: no exception may cross the
// event loop, so it stops here, is shown, and the run stays stopped with the
// window open. Without a screen nobody could close that window, so an
// unattended run ends instead, with a failure status.
void ReportError(const std::string &message)
{
    if (!message.empty()) {
        std::fprintf(stderr, "%s\n", message.c_str());
        std::fflush(stderr);
        ShowErrorBox(message);
    }
    if (!HasRealDisplay())
        QCoreApplication::exit(1);
}
} // namespace

void TfrmMain::timerTimer()
{
    if (!isVisible() || btnRun->isEnabled())
        return;
    timer.stop();
    try {
        if (FSectionNo == 1) {
            ProcessSection("");
        } else {
            const std::string suffix = IntToStr(FSectionNo);
            if (!FIni->SectionExists("Resource" + suffix)) {
                close();
                return;
            }
            ProcessSection(suffix);
        }
    } catch (const EAbort &) {
        ReportError("");
        return;
    } catch (const std::exception &e) {
        ReportError(e.what());
        return;
    } catch (...) {
        ReportError("Ismeretlen hiba");
        return;
    }
    ++FSectionNo;
    timer.start();
}

void TfrmMain::btnRunClick()
{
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
    btnRun->setEnabled(true);
    FAborted = true;
    close();
}

} // namespace vardel
