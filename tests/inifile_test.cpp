/*
 * Exercises TIniFile end to end against real files. Each fixture test writes bytes into a fresh
 * temporary directory and constructs a TIniFile, which reads the whole file at construction. It
 * then checks ReadString, ReadInteger and SectionExists, and checks WriteString results against
 * both the file bytes and Content(). Table-driven suites cover parsing, integer conversion and
 * golden rewrites, while single tests cover UTF-16 in both byte orders, mode bits, symlinks and
 * refused values. Writes that must fail run through RunInChild, so dropped privileges, file size
 * limits and signal settings stay in a forked child.
 */
#include "platform/exceptions.h"
#include "platform/filestream.h"
#include "platform/fileutil.h"
#include "platform/inifile.h"
#include "rules/text.h"
#include "support/servers.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vardel;
using testsupport::ListTree;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// Names of everything in the directory, hidden files included.
std::vector<std::string> Names(const std::string &dir)
{
    std::vector<std::string> out;
    // ListTree yields pairs whose first member is the entry name; only that is kept, so tests can
    // compare the directory against exactly {"vardel.ini"} and catch any file left beside it.
    for (const auto &entry : ListTree(dir))
        out.push_back(entry.first);
    return out;
}

// Builds UTF-16 file bytes from a readable UTF-8 literal, with a byte-order mark in front, so the
// encoding tests can state their content in plain text.
std::string Utf16(const std::string &utf8, bool bigEndian)
{
    // WriteBom puts FF FE (little endian) or FE FF (big endian) first, which the UTF-16 test
    // asserts before loading.
    QStringEncoder enc(bigEndian ? QStringEncoder::Utf16BE : QStringEncoder::Utf16LE,
                       QStringEncoder::Flag::WriteBom);
    // Keeps a U+FEFF that begins the text.
    QStringDecoder dec(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom);
    // Without this flag a leading EF BB BF would be taken as a mark and dropped, and the test of a
    // text starting with U+FEFF would lose that character before encoding.
    const QString text = dec(QByteArray::fromStdString(utf8));
    const QByteArray bytes = enc.encode(text);
    return bytes.toStdString();
}

// Runs `body` in a forked child, as nobody when asked and we are root, and
// gives its exit code (or 100 + signal).
int RunInChild(bool asNobody, const std::function<int()> &body)
{
    // Everything the child changes (user, resource limits, signal handling) dies with it, so the
    // test process and later tests are unaffected.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Group first: once the user id is dropped the process may no longer change its group.
        // When not root the body simply runs as the current user; 90 reports a failed drop.
        if (asNobody && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(90);
        int code = 91;
        try {
            // Exit codes 90 and 92 mark a failed setup and an escaped exception, so they can be
            // told apart from the body's own result.
            code = body();
        } catch (...) {
            code = 92;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal, for example by SIGXFSZ if it were not ignored, reports 100 plus
    // the signal number instead of an exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// Child exit codes of a write that must fail.
enum { kFailedAsExpected = 0, kNoError = 1, kOtherError = 2, kMessageLacksName = 3,
       // kMemoryLost means the error came as expected but the in-memory configuration no longer
       // holds the value that was being written.
       kMessageLacksReason = 4, kMemoryLost = 5 };

// Run inside a child. The first check that fails decides the code: wrong exception type, message
// missing the path, message missing the reason text, then whether memory kept "NEW" although the
// file write failed.
int ExpectCreateError(const std::string &path, const std::string &reason)
{
    TIniFile ini(path);
    try {
        ini.WriteString("Resource", "LastVersion", "NEW");
    } catch (const EFCreateError &e) {
        if (e.Message().find(path) == std::string::npos)
            return kMessageLacksName;
        if (e.Message().find(reason) == std::string::npos)
            return kMessageLacksReason;
        return ini.ReadString("Resource", "LastVersion", "") == "NEW" ? kFailedAsExpected
                                                                       : kMemoryLost;
    } catch (...) {
        return kOtherError;
    }
    return kNoError;
}

// Each test gets its own TempDir; Load writes the given bytes to vardel.ini there and constructs a
// TIniFile, which reads the file at once, so later changes to the file are not seen by that
// instance.
class IniTest : public ::testing::Test {
protected:
    std::string Path() const { return dir / "vardel.ini"; }
    TIniFile Load(const std::string &content)
    {
        WriteFile(Path(), content);
        return TIniFile(Path());
    }
    TempDir dir;
};

} // namespace

// ---- Reading ---------------------------------------------------------------

struct ReadCase {
    const char *name;
    std::string ini;
    std::string section, key, def, expected;
};
// Makes gtest print the case name instead of dumping the raw struct bytes when an expectation
// fails.
void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class IniRead : public IniTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(IniRead, Value)
{
    const ReadCase &c = GetParam();
    TIniFile ini = Load(c.ini);
    EXPECT_EQ(ini.ReadString(c.section, c.key, c.def), c.expected);
}

// Rules shown: quotes are stripped only when both ends carry the same quote; ASCII letters in
// names fold case, other letters must match exactly; blanks inside brackets belong to the name; a
// header followed by other text is not a header, so its lines stay in the previous section; lines
// before the first header belong to no section; the first section and first key of a name win; a
// line without "=" is no key.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniRead,
    ::testing::Values(
        ReadCase{"DoubleQuotes", "[R]\nName=\"a b\"\n", "R", "Name", "d", "a b"},
        ReadCase{"Apostrophes", "[R]\nName='a b'\n", "R", "Name", "d", "a b"},
        ReadCase{"MixedQuotesKept", "[R]\nName=\"a b'\n", "R", "Name", "d", "\"a b'"},
        ReadCase{"LoneQuote", "[R]\nName=\"\n", "R", "Name", "d", "\""},
        ReadCase{"EmptyQuotes", "[R]\nName=\"\"\n", "R", "Name", "d", ""},
        ReadCase{"BlanksInsideQuotesKept", "[R]\nName=\" a \"\n", "R", "Name", "d", " a "},
        ReadCase{"QuoteOnlyAtOneEnd", "[R]\nName=\"a\n", "R", "Name", "d", "\"a"},
        ReadCase{"SemicolonInValue", "[A]\nParams=--updated ;x\n", "A", "Params", "d",
                 "--updated ;x"},
        ReadCase{"EqualsInValue", "[A]\nParams=a=b=c\n", "A", "Params", "d", "a=b=c"},
        ReadCase{"Trimmed", "  [S]  \n \t Host \t=  x \t\r\n", "S", "Host", "d", "x"},
        ReadCase{"ControlCharsTrimmed", "[S]\n\x01Host=x\x7f\x02\n", "S", "Host", "d", "x\x7f"},
        ReadCase{"EmptyValueIsNotDefault", "[S]\nHost=\n", "S", "Host", "d", ""},
        ReadCase{"MissingKey", "[S]\nHost=x\n", "S", "Port", "d", "d"},
        ReadCase{"MissingSection", "[S]\nHost=x\n", "T", "Host", "d", "d"},
        ReadCase{"LowerCaseNames", "[server2]\nproto=https\n", "Server2", "Proto", "d", "https"},
        ReadCase{"OnlyAsciiFolded", "[ő]\nk=1\n", "Ő", "K", "d", "d"},
        ReadCase{"NonAsciiExact", "[Ő]\nk=1\n", "Ő", "K", "d", "1"},
        ReadCase{"BlanksInNameKept", "[ Server ]\nHost=x\n", "Server", "Host", "d", "d"},
        ReadCase{"BlanksInNameMatch", "[ Server ]\nHost=x\n", " Server ", "Host", "d", "x"},
        ReadCase{"HeaderWithComment", "[Server] ;x\nHost=h\n", "Server", "Host", "d", "d"},
        ReadCase{"HeaderCommentLinesGoToPrevious", "[A]\n[Server] ;x\nHost=h\n", "A", "Host",
                 "d", "h"},
        ReadCase{"CommentedHeader", ";[Server2]\nHost=h\n", "Server2", "Host", "d", "d"},
        ReadCase{"CommentedKey", "[S]\n;Host=h\n", "S", "Host", "d", "d"},
        ReadCase{"IndentedComment", "[S]\n   ;Host=h\n", "S", "Host", "d", "d"},
        ReadCase{"BeforeFirstHeaderNotRead", "Host=h\n[S]\n", "S", "Host", "d", "d"},
        ReadCase{"FirstSectionWins", "[S]\nK=1\n[s]\nK=2\nL=3\n", "S", "L", "d", "d"},
        ReadCase{"FirstSectionValue", "[S]\nK=1\n[s]\nK=2\n", "S", "K", "d", "1"},
        ReadCase{"FirstKeyWins", "[S]\nK=1\nk=2\n", "S", "K", "d", "1"},
        ReadCase{"BareLineNotFound", "[S]\nfoo\n", "S", "foo", "d", "d"},
        ReadCase{"BareLineNoEmptyKey", "[S]\nfoo\n", "S", "", "d", "d"},
        ReadCase{"CrOnlyLineEnds", "[S]\rK=1\rL=2", "S", "L", "d", "2"},
        ReadCase{"Utf8BomNotInFirstLine", "\xEF\xBB\xBF[S]\nK=1\n", "S", "K", "d", "1"},
        ReadCase{"Utf8Value", "[S]\nK=árvíztűrő\n", "S", "K", "d", "árvíztűrő"},
        ReadCase{"TextAfterBracketNoHeader", "[A]\n[S]x\nK=1\n", "S", "K", "d", "d"}),
    [](const auto &info) { return std::string(info.param.name); });

struct PresenceCase {
    const char *name;
    std::string ini, section;
    bool present;
};
void PrintTo(const PresenceCase &c, std::ostream *os) { *os << c.name; }

class IniPresence : public IniTest, public ::testing::WithParamInterface<PresenceCase> {};

TEST_P(IniPresence, SectionExists)
{
    const PresenceCase &c = GetParam();
    // SectionExists needs at least one line that is neither blank nor a comment in the first
    // section of that name.
    EXPECT_EQ(Load(c.ini).SectionExists(c.section), c.present);
}

// A bare line counts as content, but comments, blank lines, a commented or trailing-text header,
// and a later duplicate do not; "Resource1" is its own name, not "Resource" with a suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniPresence,
    ::testing::Values(PresenceCase{"KeyLine", "[S]\nK=1\n", "S", true},
                      PresenceCase{"EmptyValue", "[S]\nK=\n", "S", true},
                      PresenceCase{"BareLine", "[S]\nfoo\n", "S", true},
                      PresenceCase{"OnlyComments", "[S]\n;a\n;b\n[T]\nK=1\n", "S", false},
                      PresenceCase{"NothingUnder", "[S]\n\n[T]\nK=1\n", "S", false},
                      PresenceCase{"LastAndEmpty", "[T]\nK=1\n[S]\n", "S", false},
                      PresenceCase{"FirstOfNameDecides", "[S]\n;a\n[s]\nK=1\n", "S", false},
                      PresenceCase{"LowerCase", "[resource2]\nName=x\n", "Resource2", true},
                      PresenceCase{"HeaderWithComment", "[Server] ;x\nHost=h\n", "Server", false},
                      PresenceCase{"Commented", ";[Server2]\nHost=h\n", "Server2", false},
                      PresenceCase{"EmptyFile", "", "Server", false},
                      PresenceCase{"SuffixOneIsOwnName", "[Resource1]\nName=x\n", "Resource",
                                   false}),
    [](const auto &info) { return std::string(info.param.name); });

// A configuration that cannot be read whole is an error, never a run on
// defaults. A sysfs file announces more than it holds: a short read.
TEST(IniFile, AShortReadRaisesTheReadError)
{
    // A sysfs file reports a size larger than the bytes it actually gives, so reading it yields a
    // short read; the test is skipped when the stat size does not exceed what ReadFile returns.
    const std::string path = "/sys/kernel/uevent_seqnum";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_size <= static_cast<off_t>(ReadFile(path).size()))
        GTEST_SKIP() << "no file here announces more than it holds";
    // Construction itself throws, so a configuration can never be half read and then used.
    EXPECT_THROW(TIniFile{path}, EReadError);
}

TEST_F(IniTest, NoFileGivesEmptyConfiguration)
{
    // A missing file is not an error: every read falls back to its default.
    TIniFile ini(dir / "missing.ini");
    EXPECT_FALSE(ini.SectionExists("Server"));
    EXPECT_EQ(ini.ReadString("Server", "Host", "d"), "d");
    EXPECT_EQ(ini.ReadInteger("Server", "Port", 8000), 8000);
    // Reading alone must not create the file.
    EXPECT_FALSE(testsupport::Exists(dir / "missing.ini"));
}

// ---- Integers --------------------------------------------------------------

struct IntCase {
    std::string value;
    int32_t expected;
};
// Brackets make blanks at the ends of the value visible in failure output.
void PrintTo(const IntCase &c, std::ostream *os) { *os << "[" << c.value << "]"; }

class IniInteger : public IniTest, public ::testing::WithParamInterface<IntCase> {};

TEST_P(IniInteger, FromFile)
{
    const IntCase &c = GetParam();
    TIniFile ini = Load("[S]\nPort=" + c.value + "\n");
    EXPECT_EQ(ini.ReadInteger("S", "Port", 77), c.expected) << "value [" << c.value << "]";
}

// Only decimal digits with one optional sign and leading blanks are taken; ReadString strips
// matching quotes first, so "\"42\"" gives 42. Values outside int32, such as 2147483648, any
// prefixed or exponent form, and any text after the digits give the default 77.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniInteger,
    ::testing::Values(IntCase{"8080", 8080}, IntCase{"08080", 8080}, IntCase{" 8080", 8080},
                      IntCase{"8080x", 77}, IntCase{"abc", 77}, IntCase{"", 77},
                      IntCase{"+12", 12}, IntCase{"-1", -1}, IntCase{"0", 0},
                      IntCase{"-0", 0}, IntCase{"000000000000000000001", 1},
                      IntCase{"2147483647", INT32_MAX}, IntCase{"2147483648", 77},
                      IntCase{"-2147483648", INT32_MIN}, IntCase{"-2147483649", 77},
                      IntCase{"99999999999999999999", 77}, IntCase{"0x10", 77},
                      IntCase{"$10", 77}, IntCase{"&10", 77}, IntCase{"%10", 77},
                      IntCase{"1e3", 77}, IntCase{"+-1", 77}, IntCase{"- 1", 77},
                      IntCase{"1 2", 77}, IntCase{"+", 77}, IntCase{"\"42\"", 42},
                      IntCase{"'-7'", -7}, IntCase{"yes", 77}));

// Leading blanks and tabs are skipped, but any trailing character or a leading line feed fails; on
// failure the output variable keeps its prior value, checked through the -999 it starts with.
TEST(TryStrToInt, LeadingBlanksAndTabsOnly)
{
    struct {
        std::string text;
        bool ok;
        int32_t value;
    } cases[] = {{" \t 12", true, 12}, {"\t-3", true, -3}, {"12 ", false, 0},
                 {"12\t", false, 0},   {"\n12", false, 0}, {"", false, 0},
                 {" ", false, 0},      {"- 3", false, 0}};
    for (const auto &c : cases) {
        int32_t v = -999;
        EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << "[" << c.text << "]";
        EXPECT_EQ(v, c.ok ? c.value : -999) << "[" << c.text << "]";
    }
}

TEST_F(IniTest, MissingIntegerGivesDefault)
{
    TIniFile ini = Load("[S]\nHost=x\n");
    EXPECT_EQ(ini.ReadInteger("S", "Port", 8000), 8000);
    EXPECT_EQ(ini.ReadInteger("T", "Port", -5), -5);
}

// ---- Rewrites --------------------------------------------------------------

struct RewriteCase {
    const char *name;
    std::string before;
    // Applied in order to one TIniFile, so later writes see the lines added by earlier ones.
    std::vector<std::array<std::string, 3>> writes; // section, key, value
    std::string after;
};
void PrintTo(const RewriteCase &c, std::ostream *os) { *os << c.name; }

class IniRewrite : public IniTest, public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(IniRewrite, Golden)
{
    const RewriteCase &c = GetParam();
    TIniFile ini = Load(c.before);
    for (const auto &w : c.writes)
        ini.WriteString(w[0], w[1], w[2]);
    // The file bytes and Content() must both equal the golden text, so memory and disk cannot
    // drift apart.
    EXPECT_EQ(ReadFile(Path()), c.after);
    EXPECT_EQ(ini.Content(), c.after);
    // A rewrite must leave no other file in the directory.
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"vardel.ini"});
}

// Rewritten files use CRLF, drop blank lines, trim leading blanks and write keys as key=value
// inside sections; lines before the first real header stay as they were, apart from that trim. One
// blank line precedes each header that follows a section. New keys go after a section's last line
// and its trailing comments; a new section goes at the end. In the byte-mark case the trimmed tab
// becomes one space, so the line cannot start with FF FE.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniRewrite,
    ::testing::Values(
        RewriteCase{"LinesBeforeFirstHeaderKept",
                    "; top comment\n  ;second\nstray line\nHost = y\n\n[Proxy] ;x\nUser=u\n"
                    "[Server]\nHost = x\n\n\n[Resource]\nName=/p\n",
                    {{"Resource", "LastVersion", "2.0"}},
                    "; top comment\r\n;second\r\nstray line\r\nHost = y\r\n[Proxy] ;x\r\nUser=u\r\n"
                    "[Server]\r\nHost=x\r\n\r\n[Resource]\r\nName=/p\r\nLastVersion=2.0\r\n"},
        RewriteCase{"BlankLinesDroppedAndEqualsTight",
                    "[Server]\r\n\r\nHost = x\r\n   \r\n; keep me\r\nPort =\t8000\r\n\r\n\r\n"
                    "[Resource]\r\nName=a\r\n\r\n",
                    {{"Resource", "LastVersion", "1"}},
                    "[Server]\r\nHost=x\r\n; keep me\r\nPort=8000\r\n\r\n[Resource]\r\n"
                    "Name=a\r\nLastVersion=1\r\n"},
        RewriteCase{"NewResourceAtEnd", "[Server]\nHost=h\n",
                    {{"Resource", "LastVersion", "v1"}, {"Resource", "LastVersionDir", "v1/"}},
                    "[Server]\r\nHost=h\r\n\r\n[Resource]\r\nLastVersion=v1\r\n"
                    "LastVersionDir=v1/\r\n"},
        RewriteCase{"NewKeyAfterTrailingComments",
                    "[Resource]\nName=a\n; trailing\n;another\n[Destination]\nX=1\n",
                    {{"Resource", "LastVersion", "3"}},
                    "[Resource]\r\nName=a\r\n; trailing\r\n;another\r\nLastVersion=3\r\n\r\n"
                    "[Destination]\r\nX=1\r\n"},
        RewriteCase{"FirstDuplicateReplacedCaseKept",
                    "[resource]\nlastversion=1\nLastVersion=2\n[Resource]\nLastVersion=3\n",
                    {{"Resource", "LastVersion", "9"}},
                    "[resource]\r\nlastversion=9\r\nLastVersion=2\r\n\r\n[Resource]\r\n"
                    "LastVersion=3\r\n"},
        RewriteCase{"ValuesAsReadNewQuotedToKeepTheirBlanks", "[R]\nName = \"q\" \nOther='x\n",
                    {{"R", "LastVersion", " \"v\" ;not a comment "}},
                    "[R]\r\nName=\"q\"\r\nOther='x\r\nLastVersion=\" \"v\" ;not a comment \"\r\n"},
        RewriteCase{"BareAndFakeHeaderLinesKept", "[A]\nK=1\n[Server] ;x\nHost=h\nfoo bar\n",
                    {{"A", "L", "2"}},
                    "[A]\r\nK=1\r\n[Server] ;x\r\nHost=h\r\nfoo bar\r\nL=2\r\n"},
        RewriteCase{"AbsentSectionReusedWithItsCase", "[Server2]\n;only comment\n[X]\nK=1\n",
                    {{"server2", "Host", "h"}},
                    "[Server2]\r\n;only comment\r\nHost=h\r\n\r\n[X]\r\nK=1\r\n"},
        RewriteCase{"NewSectionNameAsPassed", "[x]\nk=1\n", {{"Resource2", "LastVersion", "1"}},
                    "[x]\r\nk=1\r\n\r\n[Resource2]\r\nLastVersion=1\r\n"},
        RewriteCase{"OnlyComments", ";c\n", {{"R", "K", "v"}}, ";c\r\n[R]\r\nK=v\r\n"},
        // What the trimmed blanks hid stays text, not a byte-order mark.
        RewriteCase{"FirstLineLikeAByteOrderMark", "\t\xFF\xFE[x\n[R]\n", {{"R", "K", "v"}},
                    " \xFF\xFE[x\r\n[R]\r\nK=v\r\n"},
        RewriteCase{"EmptyFile", "", {{"Resource", "LastVersion", ""}},
                    "[Resource]\r\nLastVersion=\r\n"},
        RewriteCase{"Utf8BomKept", "\xEF\xBB\xBF[S]\nK=ő\n", {{"S", "L", "ű"}},
                    "\xEF\xBB\xBF[S]\r\nK=ő\r\nL=ű\r\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(IniTest, WriteCreatesMissingFile)
{
    TIniFile ini(Path());
    // Writing to a file that does not exist creates it with just the new section and key.
    ini.WriteString("Resource", "LastVersion", "1.0");
    EXPECT_EQ(ReadFile(Path()), "[Resource]\r\nLastVersion=1.0\r\n");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"vardel.ini"});
}

TEST_F(IniTest, MemoryHoldsWhatWasWritten)
{
    TIniFile ini = Load("[R]\nLastVersion=1\n");
    ini.WriteString("R", "LastVersion", "2.0");
    EXPECT_EQ(ini.ReadString("R", "LastVersion", ""), "2.0");
    // After a write, memory and disk hold the same text.
    EXPECT_EQ(ini.Content(), ReadFile(Path()));
    // A fresh instance, reading from disk, sees the written section.
    EXPECT_TRUE(TIniFile(Path()).SectionExists("R"));
}

// Whatever is written reads back byte for byte, from memory and from the
// file, or is refused before anything changes.
TEST_F(IniTest, EveryWrittenValueReadsBackUnchanged)
{
    struct Case {
        std::string value;
        std::string line; // as it stands in the file
    };
    // A value gets wrapped in double quotes when reading would otherwise strip its ends: matching
    // quotes at both ends, or blanks at an end. Mixed or lone quotes read back unchanged, so they
    // stay bare; for example "\"a'" is written as is, while "'x'" becomes "\"'x'\"".
    const Case cases[] = {
        {"2.0", "K=2.0"},
        {"\"3.0\"", "K=\"\"3.0\"\""},
        {"'x'", "K=\"'x'\""},
        {"\"\"", "K=\"\"\"\""},
        {"  padded ", "K=\"  padded \""},
        {"\ttab", "K=\"\ttab\""},
        {"\"a'", "K=\"a'"},
        {"\"", "K=\""},
        {"a \"b\" c", "K=a \"b\" c"},
        {"x=y;z", "K=x=y;z"},
        {"", "K="},
        {"v\xE9", "K=v\xE9"}, // not UTF-8: a UTF-8 file carries the bytes as they are
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        // Each case starts from the same one-key file, so every case checks a single replacement.
        TIniFile ini = Load("[R]\nK=old\n");
        ini.WriteString("R", "K", c.value);
        EXPECT_EQ(ReadFile(Path()), "[R]\r\n" + c.line + "\r\n");
        EXPECT_EQ(ini.ReadString("R", "K", "default"), c.value);
        // A new instance rereads from disk, proving the file alone carries the value.
        EXPECT_EQ(TIniFile(Path()).ReadString("R", "K", "default"), c.value);
    }
}

// A value is refused when no written form could read back as the same value: a CR or LF would
// split the line, and bytes that are not valid UTF-8 cannot be converted into a UTF-16 file.
TEST_F(IniTest, ValuesThatNoFormCarriesAreRefusedBeforeAnythingChanges)
{
    struct Case {
        std::string file;
        std::string value;
        std::string reason;
    };
    const std::string utf16 = Utf16("[R]\r\nK=old\r\n", false);
    // The first value would come back as extra lines, including a new section header, because a
    // lone CR ends a line when the file is read.
    const Case cases[] = {
        {"[R]\nK=old\n", "3.0\r[Destination]\rInstallDir=/tmp", "sortörést tartalmaz"},
        {"[R]\nK=old\n", "a\nb", "sortörést tartalmaz"},
        {utf16, "v\xE9", "nem érvényes UTF-8 szöveg"},
        {utf16, "\xED\xA0\x80", "nem érvényes UTF-8 szöveg"}, // an encoded surrogate
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        TIniFile ini = Load(c.file);
        // CheckValue is also callable directly and must reject the same values without writing.
        EXPECT_THROW(ini.CheckValue("K", c.value), Exception);
        try {
            ini.WriteString("R", "K", c.value);
            ADD_FAILURE() << "no error";
        } catch (const EFCreateError &e) {
            ADD_FAILURE() << e.Message();
        } catch (const Exception &e) {
            EXPECT_NE(e.Message().find(c.reason), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find(Path()), std::string::npos) << e.Message();
            // rfind with position 0 only matches at the start, so this checks that the message
            // begins with the fixed prefix naming the key.
            EXPECT_EQ(e.Message().rfind("A K értéke ", 0), 0u) << e.Message();
        }
        // Refusal leaves both the file bytes and the in-memory value untouched.
        EXPECT_EQ(ReadFile(Path()), c.file);
        EXPECT_EQ(ini.ReadString("R", "K", ""), "old");
    }
    // UTF-16 carries every character.
    TIniFile ini = Load(utf16);
    // A UTF-16 file can carry characters outside the basic plane, here an emoji stored as a
    // surrogate pair.
    ini.WriteString("R", "K", "árvíztűrő 😀");
    EXPECT_EQ(TIniFile(Path()).ReadString("R", "K", ""), "árvíztűrő 😀");
}

TEST_F(IniTest, PermissionBitsKept)
{
    WriteFile(Path(), "[R]\nK=1\n");
    ASSERT_EQ(::chmod(Path().c_str(), 0640), 0);
    TIniFile ini(Path());
    ini.WriteString("R", "K", "2");
    struct stat st {};
    ASSERT_EQ(::stat(Path().c_str(), &st), 0);
    // Only the permission bits are compared; after the rewrite they must still be 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(Path()), "[R]\r\nK=2\r\n");
}

TEST_F(IniTest, WriteThroughSymlinkKeepsLink)
{
    testsupport::MakeDirs(dir / "real");
    WriteFile(dir / "real/cfg.ini", "[R]\nK=1\n");
    ASSERT_EQ(::symlink((dir / "real/cfg.ini").c_str(), Path().c_str()), 0);
    TIniFile ini(Path());
    ini.WriteString("R", "K", "2");
    struct stat st {};
    ASSERT_EQ(::lstat(Path().c_str(), &st), 0);
    // lstat does not follow the link, so this proves the link itself remains and was not replaced
    // by a regular file.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The new content lands in the file the link points to.
    EXPECT_EQ(ReadFile(dir / "real/cfg.ini"), "[R]\r\nK=2\r\n");
}

// ---- UTF-16 ----------------------------------------------------------------

class IniUtf16 : public IniTest, public ::testing::WithParamInterface<bool> {};

TEST_P(IniUtf16, ReadAndRewriteInSameEncoding)
{
    const bool bigEndian = GetParam();
    const std::string text = "; megjegyzés\r\n[Resource]\r\nName = /árvíztűrő 😀\r\n"
                             "LastVersion=\"1.0\"\r\n";
    const std::string bytes = Utf16(text, bigEndian);
    ASSERT_EQ(bytes.substr(0, 2), bigEndian ? "\xFE\xFF" : "\xFF\xFE");
    TIniFile ini = Load(bytes);
    // Section names are matched without regard to ASCII case in UTF-16 text too.
    EXPECT_TRUE(ini.SectionExists("resource"));
    // Blanks around "=" are trimmed, while the blanks inside the value stay.
    EXPECT_EQ(ini.ReadString("Resource", "Name", ""), "/árvíztűrő 😀");
    EXPECT_EQ(ini.ReadString("Resource", "LastVersion", ""), "1.0");

    ini.WriteString("Resource", "LastVersionDir", "2.0ő/");
    // The rewrite keeps the byte order and mark, and tightens "Name = " to "Name=" just as for
    // UTF-8 files.
    EXPECT_EQ(ReadFile(Path()),
              Utf16("; megjegyzés\r\n[Resource]\r\nName=/árvíztűrő 😀\r\n"
                    "LastVersion=\"1.0\"\r\nLastVersionDir=2.0ő/\r\n",
                    bigEndian));
    EXPECT_EQ(TIniFile(Path()).ReadString("Resource", "LastVersionDir", ""), "2.0ő/");
}

// A line that begins with U+FEFF keeps it through a rewrite: only the
// file's own first mark is one.
TEST_P(IniUtf16, ALineBeginningWithU_FEFFKeepsIt)
{
    const bool bigEndian = GetParam();
    // After the mark that Utf16 writes, the text itself starts with U+FEFF, and a value starts
    // with one as well.
    TIniFile ini = Load(Utf16("\xEF\xBB\xBFx\r\n[R]\r\nK=\xEF\xBB\xBFv\r\n", bigEndian));
    EXPECT_EQ(ini.ReadString("R", "K", ""), "\xEF\xBB\xBFv");
    ini.WriteString("R", "L", "\xEF\xBB\xBFw");
    EXPECT_EQ(ReadFile(Path()),
              Utf16("\xEF\xBB\xBFx\r\n[R]\r\nK=\xEF\xBB\xBFv\r\nL=\xEF\xBB\xBFw\r\n", bigEndian));
    TIniFile again(Path());
    // Rereading yields the same text, so no U+FEFF was added or lost on the way through the file.
    EXPECT_EQ(again.Content(), ini.Content());
    EXPECT_EQ(again.ReadString("R", "L", ""), "\xEF\xBB\xBFw");
}

INSTANTIATE_TEST_SUITE_P(Endian, IniUtf16, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "BigEndian" : "LittleEndian"; });

// ---- Failing rewrites --------------------------------------------------------

TEST_F(IniTest, ReadOnlyFileRefused)
{
    const std::string old = "[Resource]\nLastVersion=OLD\n";
    WriteFile(Path(), old);
    // The directory would let anyone create the temporary file, so only the
    // file's own mode can refuse the write.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(Path().c_str(), 0444), 0);
    // The child drops to another user because root would bypass the 0444 mode; the expected reason
    // is the system's text for EACCES.
    EXPECT_EQ(RunInChild(true, [&] { return ExpectCreateError(Path(), SysErrorMessage(EACCES)); }),
              kFailedAsExpected);
    // The refused write must leave the old bytes and no stray file.
    EXPECT_EQ(ReadFile(Path()), old);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"vardel.ini"});
}

// A writable configuration is saved in place where no new file can be made
// beside it, and stays the same file.
TEST_F(IniTest, DirectoryRefusingNewFilesRewritesInPlace)
{
    WriteFile(Path(), "[Resource]\nLastVersion=OLD\n");
    ASSERT_EQ(::chmod(Path().c_str(), 0666), 0);
    // The directory now refuses new entries, while the file itself stays writable by anyone.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);
    struct stat before {};
    ::stat(Path().c_str(), &before);
    const int code = RunInChild(true, [&] {
        TIniFile(Path()).WriteString("Resource", "LastVersion", "NEW");
        return 0;
    });
    ::chmod(dir.Path().c_str(), 0755);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(Path()), "[Resource]\r\nLastVersion=NEW\r\n");
    struct stat after {};
    ::stat(Path().c_str(), &after);
    // Same inode: the file was rewritten in place, not replaced by a new one.
    EXPECT_EQ(after.st_ino, before.st_ino);
    // The owner is still root although the child wrote as another user, which a newly created file
    // would not show.
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"vardel.ini"});
}

TEST_F(IniTest, FileHeldByAnotherRefused)
{
    const std::string old = "[Resource]\nLastVersion=OLD\n";
    WriteFile(Path(), old);
    TIniFile ini(Path());
    {
        // The exclusive hold must make the write fail while it is open.
        TFileStream holder(Path(), fmOpenReadWrite | fmShareExclusive);
        try {
            ini.WriteString("Resource", "LastVersion", "NEW");
            ADD_FAILURE() << "no error";
        } catch (const EFCreateError &e) {
            EXPECT_NE(e.Message().find(Path()), std::string::npos) << e.Message();
        }
    }
    // The failed write still changes memory: the value read back is the new one.
    EXPECT_EQ(ini.ReadString("Resource", "LastVersion", ""), "NEW");
    // The file on disk keeps its old content.
    EXPECT_EQ(ReadFile(Path()), old);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"vardel.ini"});
}

TEST_F(IniTest, FullDiskLeavesOldFile)
{
    const std::string old = "[Resource]\nLastVersion=OLD\n";
    WriteFile(Path(), old);
    const std::string big(4096, 'x');
    const int code = RunInChild(false, [&] {
        // The file size limit stands in for a full disk.
        ::signal(SIGXFSZ, SIG_IGN);
        // 1024 bytes is below the 4096-byte value, so the new file cannot be written whole.
        struct rlimit lim {1024, 1024};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0)
            return 80;
        TIniFile ini(Path());
        try {
            ini.WriteString("Resource", "LastVersion", big);
        } catch (const EFCreateError &e) {
            // 0 only when the failure names the path; 81 for a message without it, 82 when no
            // error came.
            return e.Message().find(Path()) != std::string::npos ? 0 : 81;
        }
        return 82;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile(Path()), old);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"vardel.ini"});
}
