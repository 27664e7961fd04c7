// Links of directory listings, the version file, and the link rules.
#include "support/peer.h"
#include "support/app.h"

#include "platform/exceptions.h"
#include "rules/linknames.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace testsupport;
using vardel::TStringList;

namespace {

// Smallest configuration app.Create accepts here: a Server section with a host.
const char *const kIni = "[Server]\nHost=127.0.0.1\n";

// The log lines that follow the lines already there before `from`.
std::vector<std::string> LinesSince(const AppFixture &app, size_t from)
{
    auto all = LogMessages(app.LogText());
    // from is clamped to the number of lines, so a log holding fewer lines gives an empty result
    // instead of an iterator past its end: from 5 over 3 lines gives begin+3, the end.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
}

struct ExtractCase {
    const char *what;
    std::string body;
    std::string resourceName;
    std::string prefix;
    std::string filter;
    TStringList links;
};

void PrintTo(const ExtractCase &c, std::ostream *os) { *os << c.what; }

class ExtractLinksTable : public ::testing::TestWithParam<ExtractCase> {};

// Each link returned must also be logged once, in order, as the "> " prefix followed by the link.
TEST_P(ExtractLinksTable, ListsAndLogsTheLinks)
{
    const ExtractCase &c = GetParam();
    AppFixture app;
    auto &form = app.Create(kIni);
    // Peer reaches into the form's private members so the resource name can be set without a
    // server.
    Peer(form).FResourceName() = c.resourceName;
    // ExtractLinks reads the listing from this BODY file.
    WriteFile(app.Path("BODY"), c.body);
    // Lines already logged while the form was created are counted so only new ones are compared.
    const size_t before = LogMessages(app.LogText()).size();

    const TStringList links = Peer(form).ExtractLinks(c.prefix, "> ", c.filter);

    EXPECT_EQ(links, c.links) << c.what;
    std::vector<std::string> expectedLog;
    for (const auto &l : c.links)
        expectedLog.push_back("> " + l);
    EXPECT_EQ(LinesSince(app, before), expectedLog) << c.what;
}

// Only href values in double quotes directly after "=" count; the attribute name ignores case and
// may end a longer name such as data-href. The base is the resource name plus the prefix, compared
// after percent and HTML escapes are undone; a link starting with it loses it, and one equal to
// it, empty, or "/" is dropped. An unclosed quote stops the scan; the filter ignores case.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractLinksTable,
    ::testing::Values(
        ExtractCase{"letter case of the attribute; links keep their own case",
                    "<a href=\"a.txt\">a</a><a Href=\"B.TXT\">B</a><A HREF=\"c/\">c</A>", "", "",
                    "", {"a.txt", "B.TXT", "c/"}},
        ExtractCase{"blank around =, single quotes, no quotes are no links",
                    "<a href =\"x1\"> <a href= \"x2\"> <a href='x3'> <a href=x4 title=t> "
                    "<a href=\"ok\">",
                    "", "", "", {"ok"}},
        ExtractCase{"blanks and line breaks at the ends go, inside they stay",
                    "<a href=\" \t a b.txt \r\n\">x</a><a href=\"\r\nsub/\n\">", "", "", "",
                    {"a b.txt", "sub/"}},
        ExtractCase{"base path removed only from the front, exact bytes",
                    "href=\"/program/2.0/a.txt\" href=\"/PROGRAM/2.0/b.txt\" "
                    "href=\"x/program/2.0/c.txt\" href=\"/program/2.0/sub/\"",
                    "/program/", "2.0/", "",
                    {"a.txt", "/PROGRAM/2.0/b.txt", "x/program/2.0/c.txt", "sub/"}},
        ExtractCase{"the base alone, empty and a lone slash dropped; one character kept",
                    "href=\"/program/2.0/\" href=\"/program/2.0/d\" href=\"\" href=\"/\" "
                    "href=\" e \" href=\"ab\"",
                    "/program/", "2.0/", "", {"d", "e", "ab"}},
        ExtractCase{"duplicates kept in listing order",
                    "href=\"a.txt\" href=\"b.txt\" href=\"a.txt\"", "", "", "",
                    {"a.txt", "b.txt", "a.txt"}},
        ExtractCase{"a missing closing quote ends the scan",
                    "<a href=\"a.txt\">a</a><a href=\"b.txt>b</a>", "", "", "", {"a.txt"}},
        ExtractCase{"data-href, a stylesheet and plain text count",
                    "<link rel=\"stylesheet\" href=\"s.css\"><div data-href=\"d1/\"></div>"
                    "<p>write HREF=\"p.txt\" like this</p>",
                    "", "", "", {"s.css", "d1/", "p.txt"}},
        ExtractCase{"version list: base /program//, only directory links",
                    "href=\"/program//2.0/\" href=\"/program/2.0/\" href=\"1.0/\" "
                    "href=\"a.txt\" href=\"?C=N;O=D\" href=\"../\"",
                    "/program/", "/", "/", {"2.0/", "/program/2.0/", "1.0/", "../"}},
        ExtractCase{"the base and the links compared with escapes undone, in either hex case; the "
                    "rest kept as the link wrote it",
                    "href=\"/%c5%91%20prog/v2/\" href=\"/%C5%91 prog/v3/\" href=\"/ő%20prog/a%20b/\" "
                    "href=\"/%c5%91%20PROG/v5/\" href=\"/%c5%91%20prog/\" href=\"/%c5%91%2\"",
                    "/ő prog/", "", "/", {"v2/", "v3/", "a%20b/", "/%c5%91%20PROG/v5/"}},
        ExtractCase{"a Name written escaped, links written plainly or with references",
                    "href=\"/ő prog/v2/\" href=\"/&#x151;&#32;prog/v3/\" href=\"/%C5%91%20prog/v4/\"",
                    "/%C5%91%20prog/", "", "/", {"v2/", "v3/", "v4/"}},
        ExtractCase{"the filter ignores letter case", "href=\"a.txt\" href=\"B.TXT\" href=\"c.bin\"",
                    "", "", ".TxT", {"a.txt", "B.TXT"}},
        ExtractCase{"text whose upper case changes length shifts nothing",
                    "<p>ßßßß ŉŉ ǰ</p><a href=\"árvíztűrő tükörfúrógép.txt\">ß</a><a "
                    "href=\"ﬀ/\">",
                    "", "", "", {"árvíztűrő tükörfúrógép.txt", "ﬀ/"}},
        ExtractCase{"no links at all", "<html><body>empty</body></html>", "/p/", "", "", {}}),
    [](const auto &info) { return "Case" + std::to_string(info.index); });

TEST(ExtractLinks, MissingBodyRaises)
{
    AppFixture app;
    auto &form = app.Create(kIni);
    // Without a BODY file the open fails with EFOpenError instead of returning no links.
    EXPECT_THROW(Peer(form).ExtractLinks("", "", ""), vardel::EFOpenError);
}

TEST(ExtractLinks, LongListingIsReadInOnePass)
{
    // 100,000 links in about 50 MiB: a scan that copies the rest of the text
    // for every link would not finish.
    const std::string padding(520, 'x');
    std::string text;
    // About 560 bytes per entry, reserved up front so building the input does not dominate the
    // run.
    text.reserve(100000 * 560);
    for (int i = 0; i < 100000; ++i)
        text += "<tr><td>" + padding + "</td><td><a href=\"f" + std::to_string(i) + "\">";
    size_t logged = 0;
    // Works on the text directly; the callback is called once per link, so logged must reach the
    // same count as the list.
    const TStringList links = vardel::ExtractLinksFromText(
        text, "/p/", "", "", [&logged](const std::string &) { ++logged; });
    ASSERT_EQ(links.size(), 100000u);
    EXPECT_EQ(logged, 100000u);
    EXPECT_EQ(links.front(), "f0");
    EXPECT_EQ(links[54321], "f54321");
    EXPECT_EQ(links.back(), "f99999");
}

struct ParentCase {
    std::string link;
    std::string base;
    bool parent;
};

// A link is a parent when it is "..", "../", or an ancestor of the base or the base itself, with
// or without a trailing slash or an appended "/.."; comparison is byte exact after percent
// decoding, so "/A/" is not under "/a/b/", and "/" is no parent of an empty base.
TEST(IsParentLink, Table)
{
    AppFixture app;
    auto &form = app.Create(kIni);
    const ParentCase cases[] = {
        {"..", "/x/", true},         {"../", "", true},           {"..", "", true},
        {"/", "/a/b/", true},        {"/", "/", true},            {"/a/", "/a/b/", true},
        {"/a/b/", "/a/b/", true},    {"/a", "/a/b/", true},       {"/a/b//..", "/a/b/", true},
        {"/a/b//../", "/a/b/", true}, {"/a/b/..", "/a/b/", true}, {"/a/b/../", "/a/b/", true},
        {"/a/b/c/", "/a/b/", false}, {"/A/", "/a/b/", false},     {"", "/a/b/", false},
        {"a/", "/a/b/", false},      {"./", "/a/b/", false},      {"...", "/a/", false},
        {"../x", "/a/", false},      {"/a/b/../x", "/a/b/", false}, {"/", "", false},
        // Escapes undone on both sides, in either hex case.
        {"/%c5%91%20prog/", "/ő prog/v2/", true}, {"/ő%20prog/v2/", "/%C5%91%20prog/v2/", true},
        {"%2E%2E/", "/a/", false},   {"/%61/b/", "/a/b/", true},  {"/%c5%91%20prog/v2/x/", "/ő prog/v2/", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Peer(form).IsParentLink(c.link, c.base), c.parent) << c.link << " | " << c.base;
}

TEST(IsDirLink, Table)
{
    // A directory link is non-empty and ends in "/"; a trailing blank is not trimmed, so "a/ " is
    // no directory.
    EXPECT_FALSE(vardel::IsDirLink(""));
    EXPECT_TRUE(vardel::IsDirLink("/"));
    EXPECT_TRUE(vardel::IsDirLink("sub/"));
    EXPECT_FALSE(vardel::IsDirLink("a/b"));
    EXPECT_FALSE(vardel::IsDirLink("a/ "));
}

// Only the first line is read, cut at the line feed, trimmed, then cut at an inner CR; "\r\nv5\n"
// gives an empty name since its first line is empty. A name of up to 64 KiB is read, one byte more
// yields nothing, and none of this logs anything.
TEST(ReadLatestVersionName, Table)
{
    const std::pair<std::string, std::string> cases[] = {
        {"2016_05_25_16_38_07/\r\nsecond\r\nthird", "2016_05_25_16_38_07/"},
        {" \t v1.2 \t", "v1.2"},
        {"  v3\nv4", "v3"},
        {"\r\nv5\n", ""},
        {"  \t \r\n  ", ""},
        {"", ""},
        {"név ő\n", "név ő"},
        // Cut at the line feed, trimmed, then cut at a carriage return left
        // inside.
        {"3.0\r[Destination]\rInstallDir=/x\n", "3.0"},
        {" 3.1 \r", "3.1"},
        {"\r3.2\r\n", "3.2"},
        {"3.4 \rx\n", "3.4 "},
        // The first line alone is read, however long the rest.
        {"3.3\n" + std::string(1 << 20, 'x'), "3.3"},
        {std::string(64 << 10, 'v'), std::string(64 << 10, 'v')},
        // Longer than any name: none can be read.
        {std::string((64 << 10) + 1, 'v') + "\n", ""},
    };
    AppFixture app;
    auto &form = app.Create(kIni);
    const size_t before = LogMessages(app.LogText()).size();
    for (const auto &[body, name] : cases) {
        WriteFile(app.Path("BODY"), body);
        EXPECT_EQ(Peer(form).ReadLatestVersionName(), name) << body;
    }
    // Reading a version name writes nothing to the log, whatever the body.
    EXPECT_TRUE(LinesSince(app, before).empty());
}

// Named, decimal and hex references are undone in a single pass, so "&amp;amp;" leaves "&amp;";
// unknown names, zero, surrogates and values past U+10FFFF are kept as written, and percent
// escapes are left alone.
TEST(HtmlUnescape, Table)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a&amp;b.txt", "a&b.txt"},
        {"&lt;&gt;&quot;&#39;&apos;", "<>\"''"},
        {"&#337;.txt", "ő.txt"},
        {"&#x151;&#X151;", "őő"},
        {"%C5%91&amp;%20", "%C5%91&%20"},
        {"&amp;amp;", "&amp;"},
        {"a&b; &nosuch; &#; &#x; &#12a; &#0; &#xD800; &#x110000;",
         "a&b; &nosuch; &#; &#x; &#12a; &#0; &#xD800; &#x110000;"},
        {"tail&", "tail&"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(vardel::HtmlUnescape(in), out) << in;
}

// Only a percent sign followed by two hex digits in either case is decoded, once; "%252F"
// therefore becomes "%2F", and incomplete or invalid escapes stay as text.
TEST(PercentDecode, Table)
{
    const std::pair<std::string, std::string> cases[] = {
        {"sp%20ace.txt", "sp ace.txt"},
        {"%C5%91.txt", "ő.txt"},
        {"%c5%91", "ő"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz%4g", "%zz%4g"},
        {"%2e%2E", ".."},
        {"%252F", "%2F"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(vardel::PercentDecode(in), out) << in;
}

struct ClassifyCase {
    std::string link;
    vardel::TLinkKind kind;
    std::string request;
    std::string local;
};

// Request is the link with HTML references undone and a leading "./" dropped, still
// percent-encoded; LocalName is also percent-decoded, without the trailing slash of a directory. A
// link is skipped when, even after decoding, it leaves the directory, is absolute, holds a
// backslash or control character, a query or fragment, a scheme, or more than one level.
TEST(ClassifyLink, Table)
{
    using K = vardel::TLinkKind;
    const ClassifyCase cases[] = {
        {"a.txt", K::lkFile, "a.txt", "a.txt"},
        {"sub/", K::lkDir, "sub/", "sub"},
        {"sp%20ace.txt", K::lkFile, "sp%20ace.txt", "sp ace.txt"},
        {"%C5%91.txt", K::lkFile, "%C5%91.txt", "ő.txt"},
        {"a&amp;b.txt", K::lkFile, "a&b.txt", "a&b.txt"},
        {"./a&amp;b.txt", K::lkFile, "a&b.txt", "a&b.txt"},
        {"./sub/", K::lkDir, "sub/", "sub"},
        {"./a:b.txt", K::lkFile, "a:b.txt", "a:b.txt"},
        {"%2e%2e.txt", K::lkFile, "%2e%2e.txt", "...txt"},
        // Not files of this directory.
        {"./", K::lkSkip, "", ""},
        {".", K::lkSkip, "", ""},
        {"../../x", K::lkSkip, "", ""},
        {"a/../../x", K::lkSkip, "", ""},
        {"%2e%2e/", K::lkSkip, "", ""},
        {"%2e%2e", K::lkSkip, "", ""},
        {"..%2Fx", K::lkSkip, "", ""},
        {"sub%2F..%2F..%2Fx", K::lkSkip, "", ""},
        {"/etc/passwd", K::lkSkip, "", ""},
        {"a\\b", K::lkSkip, "", ""},
        {"a%5Cb", K::lkSkip, "", ""},
        {"C:\\x", K::lkSkip, "", ""},
        {"a\r\nb.txt", K::lkSkip, "", ""},
        {"a%0Ab.txt", K::lkSkip, "", ""},
        {"a%7Fb", K::lkSkip, "", ""},
        {"a&#10;b", K::lkSkip, "", ""},
        {"?C=N;O=D", K::lkSkip, "", ""},
        {"a.txt?x=1", K::lkSkip, "", ""},
        {"a.txt#top", K::lkSkip, "", ""},
        {"mailto:x@y.hu", K::lkSkip, "", ""},
        {"https://other/a.txt", K::lkSkip, "", ""},
        {"sub/inner/", K::lkSkip, "", ""},
        {"sub//", K::lkSkip, "", ""},
    };
    for (const auto &c : cases) {
        const auto e = vardel::ClassifyLink(c.link);
        EXPECT_EQ(e.Kind, c.kind) << c.link;
        // Skipped links carry no request or local name, so only the kind is compared for them.
        if (c.kind != K::lkSkip) {
            EXPECT_EQ(e.Request, c.request) << c.link;
            EXPECT_EQ(e.LocalName, c.local) << c.link;
        }
    }
}

TEST(VersionCandidates, LeavesOutWhatIsNoVersionDirectory)
{
    // Kept are single-level directory links, with or without a leading "./", in input order;
    // parent links, absolute paths, nested or encoded-dot names, control characters and full URLs
    // are left out.
    EXPECT_EQ(vardel::VersionCandidates({"../", "1.0/", "/program/", "..", "2.0/", "./3.0/",
                                         "a/b/", "%2e%2e/", "x\ty/", "https://h/", "./",
                                         "/program//", "2016_05_25_16_38_07/"}),
              (TStringList{"1.0/", "2.0/", "./3.0/", "2016_05_25_16_38_07/"}));
    EXPECT_TRUE(vardel::VersionCandidates({"../"}).empty());
    EXPECT_TRUE(vardel::VersionCandidates({"../", "/", "/program/"}).empty());
    EXPECT_TRUE(vardel::VersionCandidates({}).empty());
}

TEST(PrintableLink, ControlCharactersAreShownEscaped)
{
    // Control characters become uppercase %XX escapes while a blank and multibyte UTF-8 stay as
    // they are.
    EXPECT_EQ(vardel::PrintableLink("a\r\nb\x7f ő"), "a%0D%0Ab%7F ő");
}

} // namespace

// A listing far larger than any real one is refused before it is read, so
// a server cannot make the program take memory without bound.
TEST(ExtractLinks, AListingFarBeyondAnyRealOneIsRefused)
{
    AppFixture app;
    auto &form = app.Create(kIni);
    WriteFile(app.Path("BODY"), "<a href=\"1.0/\">");
    // truncate pads the file with zero bytes to (64 << 20) + 1 = 67108865 bytes, one over the
    // 67108864-byte limit named in the message.
    ASSERT_EQ(::truncate(app.Path("BODY").c_str(), (64 << 20) + 1), 0);
    try {
        Peer(form).ExtractLinks("/", " -> ", "/");
        ADD_FAILURE() << "no error";
    } catch (const vardel::Exception &e) {
        EXPECT_EQ(e.Message(), "A könyvtárlista túl nagy: 67108865 bájt (legfeljebb 67108864 bájt).");
    }
    ASSERT_EQ(::truncate(app.Path("BODY").c_str(), 64 << 20), 0);
    // At exactly the limit the listing is read, and the zero padding adds no links.
    EXPECT_EQ(Peer(form).ExtractLinks("/", " -> ", "/"), TStringList{"1.0/"});
}
