#include "uMain.h"

#include "platform/gui/window.h"
#include "platform/process.h"
#include "utils.h"

namespace vardel {

void TfrmMain::RunAfterUpdate()
{
    if (FRun.empty())
        return;
    // Run is always taken under the executable's directory, even when absolute.
    // A display named in the environment but never opened is no desktop.
    ShellExecute(AppDir() + FRun, FParams, AppDir(), HasRealDisplay());
}

} // namespace vardel
