// Link extraction and the local names of listed entries: any listing
// parses, and no name it yields ever leaves its directory.
#include "rules/linknames.h"

#include <cstdlib>
#include <string>

namespace {

bool LeavesItsDirectory(const std::string &name)
{
    return name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
           name.find('\\') != std::string::npos || name.find('\0') != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the base path, the rest is the listing.
    static const char *const bases[] = {"", "/", "/program/", "/program/2.0/", "program/2.0/",
                                        "/%C5%91 prog/&amp;/"};
    const std::string base = bases[data[0] % 6];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    size_t logged = 0;
    const vardel::TStringList links =
        vardel::ExtractLinksFromText(text, base, "", "", [&](const std::string &) { ++logged; });
    if (logged != links.size())
        std::abort();
    for (const std::string &link : links) {
        if (link.empty() || link == "/")
            std::abort();
        const vardel::TListingEntry entry = vardel::ClassifyLink(link);
        if (entry.Kind != vardel::TLinkKind::lkSkip && LeavesItsDirectory(entry.LocalName))
            std::abort();
        for (unsigned char c : entry.LocalName)
            if (entry.Kind != vardel::TLinkKind::lkSkip && (c < 0x20 || c == 0x7F))
                std::abort();
    }
    for (const std::string &version : vardel::VersionCandidates(links)) {
        const vardel::TListingEntry entry = vardel::ClassifyLink(version);
        if (entry.Kind != vardel::TLinkKind::lkDir || LeavesItsDirectory(entry.LocalName))
            std::abort();
    }
    return 0;
}
