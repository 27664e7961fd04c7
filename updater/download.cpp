#include "uMain.h"

#include "rules/linknames.h"
#include "platform/exceptions.h"
#include "platform/filecopy.h"
#include "platform/fileutil.h"
#include "rules/text.h"
#include "utils.h"

#include <cerrno>

namespace vardel {

namespace {

// Listings may link back into the tree (a server-side link to an ancestor),
// so the descent is bounded.
constexpr int kMaxDepth = 64;
// Counts the levels of the descent under way, the caller's own counter.
class DepthGuard {
public:
    DepthGuard(int &depth, const std::string &remote) : depth_(depth)
    {
        if (depth_ > kMaxDepth)
            throw Exception("A könyvtárfa túl mély (több mint " + std::to_string(kMaxDepth) +
                            " szint), a letöltés leáll: " + remote);
        ++depth_;
    }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;

private:
    int &depth_;
};

std::string RequestPath(const std::string &path)
{
    return StartsWith(path, "/", false) ? path : "/" + path;
}

} // namespace

void TfrmMain::DownloadDir(const std::string &remote, const std::string &localDir,
                           const std::string &logPrefix)
{
    const DepthGuard depth(downloadDepth_, remote);
    if (!DirectoryExists(localDir))
        MkDir(localDir);

    const std::string listingPath = RequestPath(remote);
    if (!UnlessAborted([&] { HttpGetListing(listingPath); })) {
        Log("DownloadDir: Megszakítva.");
        return;
    }
    // The base is the listing's own request path, so absolute links into
    // the directory come out relative and links to it or above it count as
    // parent links. It is used as it is, even when the Name is no prefix of it.
    const std::string &base = listingPath;
    const TStringList links = ExtractLinksFromText(ReadListing(), base, logPrefix, "",
                                                   [this](const std::string &line) { Log(line); });
    if (FAborted) {
        Log("DownloadDir: Megszakítva.");
        return;
    }

    for (const auto &link : links) {
        if (!IsParentLink(link, base)) {
            const TListingEntry entry = ClassifyLink(link);
            // The mark of the program's own download directory is never
            // taken from a server: at any depth, once installed, it could
            // mark a folder of the user's for emptying.
            if (entry.Kind == TLinkKind::lkSkip || entry.LocalName == kDownloadMarkName) {
                Log("Kihagyva: " + PrintableLink(link));
            } else {
                const std::string path = remote + entry.Request;
                Log("Letöltés " + path);
                // A file cut short by the abort button is not put in place.
                const bool dir = entry.Kind == TLinkKind::lkDir;
                const std::string request = RequestPath(path);
                if (!UnlessAborted([&] { dir ? HttpGetListing(request) : HttpGet(request); })) {
                    Log("DownloadDir: Megszakítva.");
                    return;
                }
                if (dir) {
                    // The nested call requests the listing again and reads that copy.
                    const std::string parentPrefix = EndsWith(logPrefix, "/", true) && !logPrefix.empty()
                                                         ? logPrefix
                                                         : logPrefix + "/";
                    DownloadDir(path, localDir + PathDelim + entry.LocalName,
                                parentPrefix + StripLastChar(entry.Request) + "/");
                } else {
                    const std::string target = localDir + PathDelim + entry.LocalName;
                    // An earlier download of the same version may have left it.
                    if (!RenameFileReplace(BodyFileName(), target)) {
                        const int err = errno;
                        throw Exception("A letöltött állomány nem helyezhető a helyére: " +
                                        target + ": " + SysErrorMessage(err));
                    }
                    ++downloadedFiles_;
                }
            }
        }
        if (FAborted) {
            Log("DownloadDir: Megszakítva.");
            return;
        }
    }
}

} // namespace vardel
