#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vardel {

// A list of link texts in listing order; duplicates kept.
using TStringList = std::vector<std::string>;

// Whether a link names a directory: it ends with "/".
bool IsDirLink(const std::string &link);

// The links of a listing text, in listing order: every value that opens
// with HREF=" (letters in any case), trimmed, with `base` removed from its
// front where it begins with it (WithoutBase). Kept unless what remains is
// empty or a lone "/", when it ends with `filter` (any case; empty keeps
// all); `log` receives logPrefix + link for each kept link.
TStringList ExtractLinksFromText(const std::string &text, const std::string &base,
                                 const std::string &logPrefix, const std::string &filter,
                                 const std::function<void(const std::string &)> &log);

// A path of a link or a request in the one form in which paths are
// compared: HTML references and percent escapes undone.
std::string DecodedPath(const std::string &text);
// `link` without `base` at its front, when it begins with it; compared in
// decoded form on both sides, since a listing may escape what the Name
// writes plainly, in either hex case. What stays is as the link wrote it.
// Nothing when it does not begin with it, or `base` is empty.
std::optional<std::string> WithoutBase(const std::string &link, const std::string &base);

// Undoes HTML character references (&amp; &lt; &gt; &quot; &#39; &#NN;
// &#xHH;); anything else is kept as written.
std::string HtmlUnescape(const std::string &text);
// Undoes %HH escapes; a "%" without two hex digits stays.
std::string PercentDecode(const std::string &text);

enum class TLinkKind {
    lkSkip, // no entry of this directory: neither requested nor stored
    lkFile,
    lkDir,
};

struct TListingEntry {
    TLinkKind Kind = TLinkKind::lkSkip;
    // What goes after the directory's path in the request: HTML references
    // undone, percent escapes kept, a leading "./" dropped.
    std::string Request;
    // The name in the local directory: the server's own name, fully decoded.
    std::string LocalName;
};

// Sorts a relative link of a directory listing (the base path already
// removed, parent links already set aside) into a file, a subdirectory or
// something that is not an entry of the directory at all.
TListingEntry ClassifyLink(const std::string &link);

// A link as it may be shown on one log line: control characters as %HH.
std::string PrintableLink(const std::string &link);

// The entries of a version listing that may be chosen as a version: single
// directory levels below the listed directory, as written. Parent links and
// anything else are left out; a list with nothing else yields an empty list.
TStringList VersionCandidates(const TStringList &links);

} // namespace vardel
