#include "uMain.h"

#include "linknames.h"
#include "platform/textutil.h"
#include "utils.h"

namespace vardel {

TStringList TfrmMain::ExtractLinks(const std::string &prefix, const std::string &logPrefix,
                                   const std::string &filter)
{
    return ExtractLinksFromText(ReadFileToString(BodyFileName()), FResourceName + prefix,
                                logPrefix, filter, [this](const std::string &line) { Log(line); });
}

bool IsDirLink(const std::string &link) { return !link.empty() && link.back() == '/'; }

bool TfrmMain::IsParentLink(const std::string &link, const std::string &base) const
{
    return link == ".." || link == "../" || (!link.empty() && base.compare(0, link.size(), link) == 0) ||
           link == base + "/.." || link == base + "/../" || link == base + ".." ||
           link == base + "../";
}

TStringList TfrmMain::GetVersionList()
{
    Log("Verziók keresése...");
    HttpGet(FResourceName + "/");
    return ExtractLinks("/", " -> ", "/");
}

std::string TfrmMain::ReadLatestVersionName()
{
    std::string text = ReadFileToString(BodyFileName());
    const size_t lf = text.find('\n');
    if (lf != std::string::npos)
        text.resize(lf + 1);
    return Trim(text);
}

} // namespace vardel
