#include "uMain.h"

#include "platform/exceptions.h"
#include "utils.h"

namespace vardel {

// Placeholder until this step is built.
std::string TfrmMain::BodyFileName() const { return AppDir() + "BODY"; }
void TfrmMain::SetupProxy() {}
void TfrmMain::HttpGet(const std::string &) { throw Exception("HttpGet: not built yet"); }
void TfrmMain::httpWork(TWorkMode, int64_t) {}

} // namespace vardel
