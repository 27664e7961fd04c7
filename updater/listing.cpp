#include "uMain.h"

#include "rules/linknames.h"
#include "rules/text.h"
#include "platform/exceptions.h"
#include "platform/fileutil.h"
#include "utils.h"

namespace vardel {

namespace {
// Far above any real listing (an autoindex page of half a million entries),
// far below what would strain the memory.
constexpr int64_t kMaxListingBytes = 64 << 20;
// Far above any real version name.
constexpr size_t kMaxVersionNameBytes = 64 << 10;
} // namespace

std::string TfrmMain::ReadListing() const
{
    const int64_t size = FileSize(BodyFileName());
    if (size > kMaxListingBytes)
        throw Exception("A könyvtárlista túl nagy: " + IntToStr(size) + " bájt (legfeljebb " +
                        IntToStr(kMaxListingBytes) + " bájt).");
    return ReadFileToString(BodyFileName());
}

TStringList TfrmMain::ExtractLinks(const std::string &prefix, const std::string &logPrefix,
                                   const std::string &filter)
{
    return ExtractLinksFromText(ReadListing(), FResourceName + prefix, logPrefix, filter,
                                [this](const std::string &line) { Log(line); });
}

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
    // A bare carriage return ends the line too: the name is written back into
    // the configuration, where it would start a line of its own. The rest of
    // what may be a huge file is never read; a first line too long for any
    // name gives none.
    return Trim(ReadFirstLine(BodyFileName(), kMaxVersionNameBytes));
}

} // namespace vardel
