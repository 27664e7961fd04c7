/*
 * Tests how LoadSection reads one numbered set of the configuration into the window's fields and
 * which lines it logs. Each test creates a window on an INI text through AppFixture, calls
 * LoadSection with a suffix, then compares the log messages and reads the fields through Peer. The
 * cases cover defaults, every key, a numbered Server or Proxy section falling back to the plain
 * one, no fallback for Resource, Destination and AfterUpdate, parsing of Port and Replicate, and
 * proxy credentials kept out of both log and memo.
 */
#include "support/peer.h"
#include "support/app.h"

#include <QPlainTextEdit>

#include <gtest/gtest.h>

using namespace vardel;
using testsupport::AppFixture;
using testsupport::LogMessages;
using Lines = std::vector<std::string>;

namespace {

class LoadSectionTest : public ::testing::Test {
protected:
    // Creates the window on `ini`, loads set `suffix` and gives its log lines.
    Lines Load(const std::string &ini, const std::string &suffix = "")
    {
        form = &app.Create(ini);
        Peer(*form).LoadSection(suffix);
        // All messages of the fixture's log, not only those of this call.
        return LogMessages(app.LogText());
    }
    AppFixture app;
    TfrmMain *form = nullptr;
};

} // namespace

TEST_F(LoadSectionTest, EmptyConfigurationGivesDefaults)
{
    // With nothing configured the Server line shows http, an empty host and port 8000, and no
    // Proxy line is logged.
    EXPECT_EQ(Load(""),
              (Lines{"Server: http://:8000", "Resource: ", "Local version: ",
                     "Local version dir: "}));
    // After FlushMemo the memo m holds the same four lines joined by line feeds, with none at the
    // end.
    Peer(*form).FlushMemo();
    EXPECT_EQ(form->m->toPlainText().toStdString(),
              "Server: http://:8000\nResource: \nLocal version: \nLocal version dir: ");
    EXPECT_EQ(Peer(*form).FSuffix(), "");
    EXPECT_EQ(Peer(*form).FServerSection(), "Server");
    EXPECT_EQ(Peer(*form).FProxySection(), "Proxy");
    EXPECT_EQ(Peer(*form).FResourceSection(), "Resource");
    EXPECT_EQ(Peer(*form).FDestinationSection(), "Destination");
    EXPECT_EQ(Peer(*form).FProto(), "http");
    EXPECT_EQ(Peer(*form).FHost(), "");
    EXPECT_EQ(Peer(*form).FPort(), 8000);
    EXPECT_EQ(Peer(*form).FProxyHost(), "");
    EXPECT_EQ(Peer(*form).FProxyPort(), 80);
    EXPECT_EQ(Peer(*form).FProxyUser(), "");
    EXPECT_EQ(Peer(*form).FProxyPassword(), "");
    EXPECT_EQ(Peer(*form).FRun(), "");
    EXPECT_EQ(Peer(*form).FParams(), "");
    EXPECT_EQ(Peer(*form).FResourceName(), "");
    EXPECT_EQ(Peer(*form).FVersionPath(), "");
    EXPECT_EQ(Peer(*form).FLastVersion(), "");
    EXPECT_EQ(Peer(*form).FLastVersionDir(), "");
    // Directory defaults come from the app directory: Download under it, InstallDir the directory
    // as dir.Path() gives it, and CheckWritable the app directory followed by the empty Run.
    EXPECT_EQ(Peer(*form).FDownloadDir(), app.AppDir() + "Download");
    EXPECT_EQ(Peer(*form).FInstallDir(), app.dir.Path());
    EXPECT_EQ(Peer(*form).FCheckWritable(), app.AppDir());
    EXPECT_FALSE(Peer(*form).FReplicate());
}

TEST_F(LoadSectionTest, EveryKeyRead)
{
    const Lines log = Load("[Server]\nProto=https\nHost=srv\nPort=8443\n"
                           "[Proxy]\nHost=px\nPort=3128\nUser=pxuser\nPassword=pxpass\n"
                           "[AfterUpdate]\nRun=bin/app\nParams=--updated ;x\n"
                           "[Resource]\nName=/program\nVersionPath=/v.txt\n"
                           "LastVersionDir=1.2/\nLastVersion=1.2\n"
                           "[Destination]\nDownloadDir=/dl\nInstallDir=/inst\n"
                           "CheckWritable=/inst/app\nReplicate=1\n");
    // Name /program gains a trailing "/", and the Proxy line shows host and port only, never the
    // user.
    EXPECT_EQ(log, (Lines{"Server: https://srv:8443", "Proxy: px:3128", "Resource: /program/",
                          "Local version: 1.2", "Local version dir: 1.2/"}));
    EXPECT_EQ(Peer(*form).FProxyUser(), "pxuser");
    EXPECT_EQ(Peer(*form).FProxyPassword(), "pxpass");
    EXPECT_EQ(Peer(*form).FRun(), "bin/app");
    EXPECT_EQ(Peer(*form).FParams(), "--updated ;x");
    EXPECT_EQ(Peer(*form).FVersionPath(), "/v.txt");
    EXPECT_EQ(Peer(*form).FDownloadDir(), "/dl");
    EXPECT_EQ(Peer(*form).FInstallDir(), "/inst");
    EXPECT_EQ(Peer(*form).FCheckWritable(), "/inst/app");
    EXPECT_TRUE(Peer(*form).FReplicate());
}

TEST_F(LoadSectionTest, ProxyUserAndPasswordNeverLogged)
{
    Load("[Proxy]\nHost=px\nUser=titkos-felhasznalo\nPassword=titkos-jelszo\n"
         "[Proxy2]\nHost=px2\nUser=titkos-felhasznalo\nPassword=titkos-jelszo\n"
         "[Resource2]\nName=x\n");
    Peer(*form).LoadSection("2");
    Peer(*form).FlushMemo();
    const std::string memo = form->m->toPlainText().toStdString();
    // Both secrets stay out of the log file and the memo for the plain and the numbered Proxy
    // section, though the password is still read into its field.
    for (const std::string secret : {"titkos-felhasznalo", "titkos-jelszo"}) {
        EXPECT_EQ(app.LogText().find(secret), std::string::npos) << secret;
        EXPECT_EQ(memo.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(Peer(*form).FProxyPassword(), "titkos-jelszo");
}

struct SetCase {
    const char *name;
    std::string ini, suffix;
    Lines log;
};
// Names the case in gtest output instead of a byte dump.
void PrintTo(const SetCase &c, std::ostream *os) { *os << c.name; }

class LoadSectionSets : public LoadSectionTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(LoadSectionSets, LogLines)
{
    const SetCase &c = GetParam();
    EXPECT_EQ(Load(c.ini, c.suffix), c.log);
}

namespace {
// The plain sections every fallback case starts from.
const std::string kBase = "[Server]\nProto=https\nHost=h1\nPort=443\n"
                          "[Proxy]\nHost=p1\nPort=3128\n"
                          "[Resource]\nName=r1\nLastVersion=1\n";
}

// A Server2 with any key is used whole, so its missing keys take defaults rather than the plain
// values; a Server2 with only comments or no lines falls back to Server. Names match in any case,
// an empty Proxy Host gives no Proxy line, a header followed by a comment is no header, quotes are
// removed only when both ends match, and the first of duplicate keys wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadSectionSets,
    ::testing::Values(
        SetCase{"Server2OnlyHostTakesDefaults", kBase + "[Server2]\nHost=h2\n[Resource2]\n"
                                                        "Name=r2\n",
                "2",
                {"Server2: http://h2:8000", "Proxy: p1:3128", "Resource2: r2/",
                 "Local version: ", "Local version dir: "}},
        SetCase{"Server2OnlyCommentsFallsBack", kBase + "[Server2]\n;Host=h2\n[Resource2]\nx\n",
                "2",
                {"Server: https://h1:443", "Proxy: p1:3128", "Resource2: ", "Local version: ",
                 "Local version dir: "}},
        SetCase{"Server2EmptyHeaderFallsBack", kBase + "[Server2]\n[Resource2]\nName=a\n", "2",
                {"Server: https://h1:443", "Proxy: p1:3128", "Resource2: a/", "Local version: ",
                 "Local version dir: "}},
        SetCase{"LowerCaseServer2", kBase + "[server2]\nproto=ftp\n", "2",
                {"Server2: ftp://:8000", "Proxy: p1:3128", "Resource2: ", "Local version: ",
                 "Local version dir: "}},
        SetCase{"Proxy2Whole", kBase + "[Proxy2]\nHost=p2\n", "2",
                {"Server: https://h1:443", "Proxy2: p2:80", "Resource2: ", "Local version: ",
                 "Local version dir: "}},
        SetCase{"Proxy2EmptyHostNoLine", kBase + "[Proxy2]\nHost=\n", "2",
                {"Server: https://h1:443", "Resource2: ", "Local version: ",
                 "Local version dir: "}},
        SetCase{"ProxyEmptyValuesNoLine", "[Proxy]\nHost=\nPort=\n", "",
                {"Server: http://:8000", "Resource: ", "Local version: ", "Local version dir: "}},
        SetCase{"EmptyProto", "[Server]\nProto=\nHost=h\n", "",
                {"Server: ://h:8000", "Resource: ", "Local version: ", "Local version dir: "}},
        SetCase{"Resource1NeverRead", "[Resource1]\nName=a\nLastVersion=9\n", "",
                {"Server: http://:8000", "Resource: ", "Local version: ", "Local version dir: "}},
        SetCase{"HeaderWithCommentIsNoHeader", "[Server] ;x\nHost=h\n", "",
                {"Server: http://:8000", "Resource: ", "Local version: ", "Local version dir: "}},
        SetCase{"QuotedValues", "[Resource]\nName=\"/a b\"\nLastVersion='1.0'\n"
                                "LastVersionDir=\"1.0/'\n",
                "",
                {"Server: http://:8000", "Resource: /a b/", "Local version: 1.0",
                 "Local version dir: \"1.0/'"}},
        SetCase{"DuplicateKeyFirstWins", "[Resource]\nLastVersion=1\nLastVersion=2\n", "",
                {"Server: http://:8000", "Resource: ", "Local version: 1",
                 "Local version dir: "}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LoadSectionTest, NoFallbackForResourceDestinationAfterUpdate)
{
    // Set 2 reads only Resource2, Destination2 and AfterUpdate2, so the values in the plain
    // sections are ignored and defaults apply.
    Load("[Resource]\nName=a\nVersionPath=v\n[Destination]\nInstallDir=/x\nDownloadDir=/d\n"
         "CheckWritable=/c\nReplicate=1\n[AfterUpdate]\nRun=r\nParams=p\n[Resource2]\nName=b\n",
         "2");
    EXPECT_EQ(Peer(*form).FResourceName(), "b/");
    EXPECT_EQ(Peer(*form).FVersionPath(), "");
    EXPECT_EQ(Peer(*form).FRun(), "");
    EXPECT_EQ(Peer(*form).FParams(), "");
    EXPECT_EQ(Peer(*form).FDownloadDir(), app.AppDir() + "Download");
    EXPECT_EQ(Peer(*form).FInstallDir(), app.dir.Path());
    EXPECT_EQ(Peer(*form).FCheckWritable(), app.AppDir());
    EXPECT_FALSE(Peer(*form).FReplicate());
    EXPECT_EQ(Peer(*form).FResourceSection(), "Resource2");
    EXPECT_EQ(Peer(*form).FDestinationSection(), "Destination2");
}

TEST_F(LoadSectionTest, EmptyDirectoryValuesTakeDefaults)
{
    // An empty value counts as missing and takes the default.
    Load("[AfterUpdate]\nRun=/abs/app\n[Destination]\nDownloadDir=\nInstallDir=\n"
         "CheckWritable=\n");
    EXPECT_EQ(Peer(*form).FDownloadDir(), app.AppDir() + "Download");
    EXPECT_EQ(Peer(*form).FInstallDir(), app.dir.Path());
    // Even an absolute Run is appended: values are used unchecked.
    EXPECT_EQ(Peer(*form).FCheckWritable(), app.AppDir() + "/abs/app");
}

TEST_F(LoadSectionTest, NextSetOverwritesEveryField)
{
    // Loading set 2 after set 1 leaves no set-1 value in any field set 2 reads without fallback.
    Load("[Server]\nHost=h1\n[Proxy]\nHost=p1\nUser=u\nPassword=pw\n[AfterUpdate]\nRun=r1\n"
         "[Resource]\nName=n1\nLastVersion=1\n[Destination]\nReplicate=1\nInstallDir=/i1\n"
         "[Resource2]\nName=n2\n");
    Peer(*form).LoadSection("2");
    EXPECT_EQ(Peer(*form).FSuffix(), "2");
    EXPECT_EQ(Peer(*form).FHost(), "h1"); // the plain Server, by fallback
    EXPECT_EQ(Peer(*form).FProxyUser(), "u");
    EXPECT_EQ(Peer(*form).FRun(), "");
    EXPECT_EQ(Peer(*form).FResourceName(), "n2/");
    EXPECT_EQ(Peer(*form).FLastVersion(), "");
    EXPECT_EQ(Peer(*form).FInstallDir(), app.dir.Path());
    EXPECT_FALSE(Peer(*form).FReplicate());
}

struct PortCase {
    std::string value;
    int32_t port;
};
void PrintTo(const PortCase &c, std::ostream *os) { *os << "[" << c.value << "]"; }

class LoadSectionPort : public LoadSectionTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(LoadSectionPort, ServerLineShowsNumber)
{
    const PortCase &c = GetParam();
    const Lines log = Load("[Server]\nHost=h\nPort=" + c.value + "\n");
    EXPECT_EQ(Peer(*form).FPort(), c.port);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "Server: http://h:" + std::to_string(c.port));
}

// Trailing letters, text or an empty value keep 8000; a leading blank, leading zeros and a sign
// are accepted, so -1 and 0 are kept as written.
INSTANTIATE_TEST_SUITE_P(Cases, LoadSectionPort,
                         ::testing::Values(PortCase{"8080x", 8000}, PortCase{"abc", 8000},
                                           PortCase{"", 8000}, PortCase{" 8080", 8080},
                                           PortCase{"08080", 8080}, PortCase{"-1", -1},
                                           PortCase{"+0", 0}));

TEST(LoadSection, ReplicateAndNameValues)
{
    const struct {
        std::string replicate;
        bool expected;
    } replicates[] = {{"yes", false}, {"2", true}, {"-1", true}, {"0", false}, {"", false}};
    for (const auto &c : replicates) {
        // A fresh fixture for each value, so each window reads only its own configuration.
        AppFixture local;
        TfrmMain &f = local.Create("[Destination]\nReplicate=" + c.replicate + "\n");
        Peer(f).LoadSection("");
        EXPECT_EQ(Peer(f).FReplicate(), c.expected) << c.replicate;
    }
    const struct {
        std::string name, expected;
    } names[] = {{"/program", "/program/"}, {"/program/", "/program/"}, {"", ""}, {"\\", "\\/"}};
    for (const auto &c : names) {
        AppFixture local;
        TfrmMain &f = local.Create("[Resource]\nName=" + c.name + "\n");
        Peer(f).LoadSection("");
        EXPECT_EQ(Peer(f).FResourceName(), c.expected) << c.name;
        // The Resource line is the second, since without a Proxy section no Proxy line comes
        // before it.
        EXPECT_EQ(LogMessages(local.LogText()).at(1), "Resource: " + c.expected);
    }
}
