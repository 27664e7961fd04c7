#include "uMain.h"

#include "platform/exceptions.h"
#include "utils.h"

namespace vardel {

// Placeholder until this step is built.
void TfrmMain::CopyAllFiles(const std::string &, const std::string &, bool, bool) { throw Exception("CopyAllFiles: not built yet"); }
void TfrmMain::CopyEntry(const std::string &, const std::string &, const std::string &, bool, bool) {}

} // namespace vardel
