#include "linknames.h"

#include "text.h"

#include <QString>

#include <algorithm>
#include <cstdint>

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

} // namespace

bool IsDirLink(const std::string &link) { return !link.empty() && link.back() == '/'; }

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
        if (!base.empty() && link.compare(0, base.size(), base) == 0)
            link.erase(0, base.size());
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
    while (i < text.size()) {
        if (text[i] == '&') {
            // References are short; a far semicolon belongs to something
            // else, and looking further would make a long link cost its
            // length squared.
            const size_t end = std::min(text.size(), i + 11);
            size_t semi = i + 1;
            while (semi < end && text[semi] != ';')
                ++semi;
            if (semi < end) {
                const std::string body = text.substr(i + 1, semi - i - 1);
                const char *named = body == "amp"    ? "&"
                                    : body == "lt"   ? "<"
                                    : body == "gt"   ? ">"
                                    : body == "quot" ? "\""
                                    : body == "apos" ? "'"
                                                     : nullptr;
                if (named) {
                    out += named;
                    i = semi + 1;
                    continue;
                }
                if (const char32_t cp = NumericReference(body)) {
                    out += QString::fromUcs4(&cp, 1).toStdString();
                    i = semi + 1;
                    continue;
                }
            }
        }
        out += text[i++];
    }
    return out;
}

std::string PercentDecode(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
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
