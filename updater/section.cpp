#include "uMain.h"

#include "platform/exceptions.h"
#include "utils.h"

namespace vardel {

// Placeholder until this step is built.
void TfrmMain::ProcessSection(const std::string &) { throw Exception("ProcessSection: not built yet"); }

} // namespace vardel
