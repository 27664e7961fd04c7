#include "uMain.h"

#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/exceptions.h"
#include "platform/textutil.h"

#include <QPushButton>

#include <cstdio>

namespace vardel {

namespace {
// What an error that leaves a section set gets: no exception may cross the
// event loop, so it stops here, is shown, and the run stays stopped.
void ReportError(const std::string &message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    ShowErrorBox(message);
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
        return;
    } catch (const std::exception &e) {
        ReportError(e.what());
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
