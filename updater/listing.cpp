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

[[noreturn]] void ListingTooLarge(const std::string &size)
{
    throw Exception("A könyvtárlista túl nagy: " + size + " bájt (legfeljebb " +
                    IntToStr(kMaxListingBytes) + " bájt).");
}
} // namespace

void TfrmMain::HttpGetListing(const std::string &path)
{
    try {
        HttpGet(path, TBodyLimit{kMaxListingBytes, false});
    } catch (const EBodyTooLarge &e) {
        // Cut short, its whole length is unknown.
        ListingTooLarge((e.Announced ? "" : "legalább ") + IntToStr(e.Bytes));
    }
}

void TfrmMain::HttpGetVersionFile(const std::string &path)
{
    HttpGet(path, TBodyLimit{static_cast<int64_t>(kMaxVersionNameBytes), true});
}

std::string TfrmMain::ReadListing() const
{
    const int64_t size = FileSize(BodyFileName());
    if (size > kMaxListingBytes)
        ListingTooLarge(IntToStr(size));
    return ReadFileToString(BodyFileName());
}

TStringList TfrmMain::ExtractLinks(const std::string &prefix, const std::string &logPrefix,
                                   const std::string &filter)
{
    return ExtractLinksFromText(ReadListing(), FResourceName + prefix, logPrefix, filter,
                                [this](const std::string &line) { Log(line); });
}

bool TfrmMain::IsParentLink(const std::string &rawLink, const std::string &rawBase) const
{
    // "." is the directory itself, skipped like its parent. An escaped dot
    // is left to the link's own check, which logs it as skipped.
    if (rawLink == "." || rawLink == ".." || rawLink == "../")
        return true;
    // Compared as the links are compared with their base: escapes undone on
    // both sides, whatever the listing escapes and in which hex case.
    const std::string link = DecodedPath(rawLink), base = PercentDecode(rawBase);
    return (!link.empty() && base.compare(0, link.size(), link) == 0) || link == base + "/.." ||
           link == base + "/../" || link == base + ".." || link == base + "../";
}

TStringList TfrmMain::GetVersionList()
{
    Log("Verziók keresése...");
    // A second "/" would be a path of its own: some servers answer it with a
    // 404 or a redirect, and absolute links would not begin with it.
    const std::string prefix = EndsWith(FResourceName, "/", true) ? "" : "/";
    HttpGetListing(FResourceName + prefix);
    return ExtractLinks(prefix, " -> ", "/");
}

std::string TfrmMain::ReadLatestVersionName()
{
    // A first line too long for any name gives none. A carriage return left
    // inside after the trim ends the name: it is written back into the
    // configuration, where it would start a line of its own.
    std::string name = Trim(ReadFirstLine(BodyFileName(), kMaxVersionNameBytes));
    const size_t cr = name.find('\r');
    if (cr != std::string::npos)
        name.erase(cr);
    return name;
}

} // namespace vardel
