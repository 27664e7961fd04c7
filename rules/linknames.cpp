#include "linknames.h"

#include "text.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace vardel {

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The code point of a numeric reference body ("#39", "#x27"); 0 when it is
// none that stands for a character.
uint32_t NumericReference(const std::string &body)
{
    if (body.size() < 2 || body[0] != '#')
        return 0;
    size_t i = 1;
    int radix = 10;
    if (body[1] == 'x' || body[1] == 'X') {
        radix = 16;
        i = 2;
    }
    if (i >= body.size())
        return 0;
    uint32_t cp = 0;
    for (; i < body.size(); ++i) {
        const int d = HexValue(body[i]);
        if (d < 0 || d >= radix)
            return 0;
        cp = cp * static_cast<uint32_t>(radix) + static_cast<uint32_t>(d);
        if (cp > 0x10FFFF)
            return 0;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF)
        return 0;
    return cp;
}

// The length of the HTML character reference at `at` (0 when there is none)
// and, in `out`, what it stands for.
size_t HtmlReferenceAt(const std::string &text, size_t at, std::string &out)
{
    if (text[at] != '&')
        return 0;
    // References are short; a far semicolon belongs to something else, and
    // looking further would make a long link cost its length squared.
    const size_t end = std::min(text.size(), at + 11);
    size_t semi = at + 1;
    while (semi < end && text[semi] != ';')
        ++semi;
    if (semi >= end)
        return 0;
    const std::string body = text.substr(at + 1, semi - at - 1);
    const char *named = body == "amp"    ? "&"
                        : body == "lt"   ? "<"
                        : body == "gt"   ? ">"
                        : body == "quot" ? "\""
                        : body == "apos" ? "'"
                                         : nullptr;
    if (named) {
        out = std::string(named);
        return semi + 1 - at;
    }
    if (const char32_t cp = NumericReference(body)) {
        out = QString::fromUcs4(&cp, 1).toStdString();
        return semi + 1 - at;
    }
    return 0;
}

// The length of the %HH escape at `at` (0 when there is none) and, in
// `out`, the byte it stands for.
size_t PercentEscapeAt(const std::string &text, size_t at, char &out)
{
    if (text[at] != '%' || at + 2 >= text.size() || HexValue(text[at + 1]) < 0 || HexValue(text[at + 2]) < 0)
        return 0;
    out = static_cast<char>(HexValue(text[at + 1]) * 16 + HexValue(text[at + 2]));
    return 3;
}

} // namespace

bool IsDirLink(const std::string &link) { return !link.empty() && link.back() == '/'; }

std::string DecodedPath(const std::string &text)
{
    return PercentDecode(HtmlUnescape(text));
}

std::optional<std::string> WithoutBase(const std::string &link, const std::string &base)
{
    if (base.empty())
        return std::nullopt;
    const std::string want = PercentDecode(base);
    size_t at = 0;
    size_t matched = 0;
    std::string unit;
    while (matched < want.size()) {
        if (at >= link.size())
            return std::nullopt;
        // One character as the link writes it: a reference, an escape or
        // itself.
        size_t length = HtmlReferenceAt(link, at, unit);
        if (length == 0) {
            char byte = link[at];
            length = std::max<size_t>(PercentEscapeAt(link, at, byte), 1);
            unit.assign(1, byte);
        }
        if (want.compare(matched, unit.size(), unit) != 0)
            return std::nullopt;
        matched += unit.size();
        at += length;
    }
    return link.substr(at);
}

TStringList ExtractLinksFromText(const std::string &text, const std::string &base,
                                 const std::string &logPrefix, const std::string &filter,
                                 const std::function<void(const std::string &)> &log)
{
    static const std::string kOpening = "HREF=\"";
    TStringList links;
    // ASCII-only case folding keeps every position where it is; the scan
    // moves forward only, so long listings cost no more than one pass.
    auto pos = text.begin();
    for (;;) {
        const auto open = std::search(pos, text.end(), kOpening.begin(), kOpening.end(),
                                      [](char a, char b) { return AsciiUpper(a) == b; });
        if (open == text.end())
            break;
        const auto valueBegin = open + static_cast<std::ptrdiff_t>(kOpening.size());
        const auto close = std::find(valueBegin, text.end(), '"');
        if (close == text.end())
            break;
        std::string link = Trim(std::string(valueBegin, close));
        if (std::optional<std::string> rest = WithoutBase(link, base))
            link = std::move(*rest);
        // An empty value and a lone "/" name nothing; a one-letter name is a
        // file or a directory like any other.
        if (!link.empty() && link != "/" && (filter.empty() || EndsWith(link, filter, false))) {
            log(logPrefix + link);
            links.push_back(std::move(link));
        }
        pos = close + 1;
    }
    return links;
}

std::string HtmlUnescape(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    std::string unit;
    while (i < text.size()) {
        if (const size_t length = HtmlReferenceAt(text, i, unit)) {
            out += unit;
            i += length;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string PercentDecode(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char byte = 0;
        if (const size_t length = PercentEscapeAt(text, i, byte)) {
            out += byte;
            i += length;
        } else {
            out += text[i++];
        }
    }
    return out;
}

TListingEntry ClassifyLink(const std::string &link)
{
    TListingEntry entry;
    std::string request = HtmlUnescape(link);
    // A query, a fragment or a scheme makes it no name of this directory
    // (sort links such as ?C=N;O=D, mailto:, links to other servers).
    if (request.find_first_of("?#") != std::string::npos)
        return entry;
    const size_t colon = request.find(':');
    if (colon != std::string::npos && colon < request.find('/'))
        return entry;
    if (request.compare(0, 2, "./") == 0)
        request.erase(0, 2);
    const bool dir = IsDirLink(request);
    const std::string name = PercentDecode(dir ? StripLastChar(request) : request);
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\") != std::string::npos ||
        std::any_of(name.begin(), name.end(),
                    [](char c) { return IsControl(static_cast<unsigned char>(c)); }))
        return entry;
    entry.Kind = dir ? TLinkKind::lkDir : TLinkKind::lkFile;
    entry.Request = std::move(request);
    entry.LocalName = name;
    return entry;
}

std::string PrintableLink(const std::string &link) { return PercentEncode(link, IsControl); }

TStringList VersionCandidates(const TStringList &links)
{
    TStringList out;
    for (const auto &link : links) {
        if (ClassifyLink(link).Kind == TLinkKind::lkDir)
            out.push_back(link);
    }
    return out;
}

} // namespace vardel
