#include "uMain.h"

#include "platform/exceptions.h"
#include "utils.h"

namespace vardel {

// Placeholder until this step is built.
void TfrmMain::DownloadDir(const std::string &, const std::string &, const std::string &) { throw Exception("DownloadDir: not built yet"); }

} // namespace vardel
