#include "uMain.h"

#include "platform/exceptions.h"
#include "utils.h"

namespace vardel {

// Placeholder until this step is built.
void TfrmMain::RunAfterUpdate() {}

} // namespace vardel
