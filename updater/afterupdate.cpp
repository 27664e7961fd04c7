#include "uMain.h"

#include "platform/process.h"
#include "utils.h"

namespace vardel {

void TfrmMain::RunAfterUpdate()
{
    if (FRun.empty())
        return;
    // Run is always taken under the executable's directory, even when absolute.
    ShellExecute(AppDir() + FRun, FParams, AppDir());
}

} // namespace vardel
