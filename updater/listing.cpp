#include "uMain.h"

#include "platform/exceptions.h"
#include "utils.h"

namespace vardel {

// Placeholder until this step is built.
TStringList TfrmMain::ExtractLinks(const std::string &, const std::string &, const std::string &) { throw Exception("ExtractLinks: not built yet"); }
TStringList TfrmMain::GetVersionList() { throw Exception("GetVersionList: not built yet"); }
bool TfrmMain::IsParentLink(const std::string &, const std::string &) const { return false; }
std::string TfrmMain::ReadLatestVersionName() { return {}; }
bool IsDirLink(const std::string &link) { return !link.empty() && link.back() == '/'; }

} // namespace vardel
