// The whole program, run as a separate process from a temporary install
// directory against a real nginx (and tinyproxy).
#include "support/app.h"
#include "support/install.h"
#include "support/xdisplay.h"

#include "platform/fileutil.h"
#include "platform/inifile.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include <sys/stat.h>

using namespace testsupport;

namespace {

std::string ServerIni(const Nginx &nginx, const std::string &suffix = "")
{
    return "[Server" + suffix + "]\nProto=http\nHost=127.0.0.1\nPort=" + std::to_string(nginx.Port()) + "\n\n";
}

// Polls every 10 ms, at most 3000 times (about thirty seconds), then answers with one last check.
// Files written by a program that the updater starts after an update may appear only after Run has
// returned, so tests wait for them here instead of checking at once.
bool WaitForFile(const std::string &path)
{
    for (int i = 0; i < 3000 && !Exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Exists(path);
}

// The separator line the log is expected to show between phases of a set; tests match it verbatim
// as one whole log message.
const std::string kSep = "-------------------------------";

// Splits on '\n' with getline, so a trailing newline adds no empty element: "a\nb\n" gives two
// lines. A '\r' would stay inside its line. Used to count the lines a run wrote to standard error.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Two versions of a release under /program/.
struct Release {
    // The two directory names sort in time order, and the later one differs in content ("new A"
    // and an added sub/b.txt). An install of the later version can therefore be told from the
    // older one by the files alone.
    Release()
    {
        MakeDirs(root / "program/2016_05_24_10_00_00");
        WriteFile(root / "program/2016_05_24_10_00_00/a.txt", "old A");
        MakeDirs(root / "program/2016_05_25_16_38_07/sub");
        WriteFile(root / "program/2016_05_25_16_38_07/a.txt", "new A");
        WriteFile(root / "program/2016_05_25_16_38_07/sub/b.txt", "new B");
    }
    // Serves as the document root handed to Nginx; the release lies under its program/ directory.
    TempDir root;
};

} // namespace

// A first run takes the newest directory of the listing and installs it. A second run, with the
// recorded version now equal to the newest entry, stops after fetching the listing alone.
TEST(EndToEnd, ListingModeUpdatesThenFindsItCurrent)
{
    Release release;
    Nginx nginx(release.root.Path());
    Install inst;
    const std::string port = std::to_string(nginx.Port());
    // Both recorded values start at the older directory, so the listing's later entry is the one
    // the run must move to.
    inst.WriteIni(ServerIni(nginx) +
                  "[Resource]\nName=/program/\nLastVersionDir=2016_05_24_10_00_00/\n"
                  "LastVersion=2016_05_24_10_00_00/\n");

    const auto first = inst.Run();
    ASSERT_EQ(first.status, 0) << first.output << inst.Log();
    EXPECT_EQ(ReadFile(inst.Path("a.txt")), "new A");
    EXPECT_EQ(ReadFile(inst.Path("sub/b.txt")), "new B");
    // The Download tree keeps the version's own directory name, while the install copy is placed
    // at the top of the install directory.
    EXPECT_EQ(ReadFile(inst.Path("Download/2016_05_25_16_38_07/sub/b.txt")), "new B");
    const std::string ini = inst.Ini();
    // The "\r\n" right after the value checks that the rewritten configuration uses CRLF line
    // ends, although WriteIni was given LF ones.
    EXPECT_NE(ini.find("LastVersion=2016_05_25_16_38_07/\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("LastVersionDir=2016_05_25_16_38_07/"), std::string::npos) << ini;

    const std::string base = "http://127.0.0.1:" + port;
    // InOrder checks a subsequence, so other log lines may come in between. The expected messages
    // trace the run: the set, its server and resource, the local versions, the listing request,
    // each listed entry, the chosen version and directory, then each download of the version tree.
    EXPECT_TRUE(InOrder(LogMessages(inst.Log()),
                        {"Következő szekció fedolgozása: ",
                         "Server: http://127.0.0.1:" + port,
                         "Resource: /program/",
                         "Local version: 2016_05_24_10_00_00/",
                         "Local version dir: 2016_05_24_10_00_00/",
                         "Verziók keresése...",
                         "    GET " + base + "/program/",
                         " -> 2016_05_24_10_00_00/",
                         " -> 2016_05_25_16_38_07/",
                         "Frissítés erre a verzióra: 2016_05_25_16_38_07/",
                         "Frissítés erre a könyvtárra: 2016_05_25_16_38_07/",
                         kSep,
                         "    GET " + base + "/program/2016_05_25_16_38_07/",
                         // nginx lists directories first
                         "Letöltés /program/2016_05_25_16_38_07/sub/",
                         "Letöltés /program/2016_05_25_16_38_07/sub/b.txt",
                         "Letöltés /program/2016_05_25_16_38_07/a.txt",
                         kSep}));
    // The copy follows the directory's own order; a directory before its content.
    const auto lines1 = LogMessages(inst.Log());
    // The copy lines come after the second separator and before a third, and sub comes before
    // sub/b.txt. For a.txt only its presence is checked, so its place relative to sub is left
    // free.
    EXPECT_TRUE(InOrder(lines1, {kSep, kSep, "Copy: " + inst.Path("sub"), "Copy: " + inst.Path("sub/b.txt"), kSep}));
    EXPECT_TRUE(Contains(lines1, "Copy: " + inst.Path("a.txt")));

    // Counted before the second run, so that the difference below covers that run's requests only.
    const size_t requestsBefore = nginx.Requests().size();
    const auto second = inst.Run();
    ASSERT_EQ(second.status, 0) << second.output;
    const auto lines = LogMessages(inst.Log());
    EXPECT_TRUE(InOrder(lines, {"Úgy tűnik ez már a legújabb verzió...", kSep}));
    // Nothing follows the up-to-date message except the closing separator, so nothing was
    // downloaded or copied.
    EXPECT_EQ(lines.back(), kSep);
    // Only the listing was asked for.
    EXPECT_EQ(nginx.Requests().size(), requestsBefore + 1);
}

// In version-file mode only the first line of the file counts, with its CRLF dropped. "v7" equals
// LastVersion, so the version file is the only request and no listing is fetched.
TEST(EndToEnd, VersionFileModeWhenCurrentMakesOneRequest)
{
    Release release;
    WriteFile(release.root / "program/version.txt", "v7\r\nmore\r\n");
    Nginx nginx(release.root.Path());
    Install inst;
    inst.WriteIni(ServerIni(nginx) +
                  "[Resource]\nName=/program/\nVersionPath=/program/version.txt\nLastVersion=v7\n");
    const auto r = inst.Run();
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(nginx.Requests(), std::vector<std::string>{"GET /program/version.txt HTTP/1.1"});
    EXPECT_TRUE(Contains(LogMessages(inst.Log()), "Úgy tűnik ez már a legújabb verzió..."));
    // No a.txt in the install directory shows that nothing was installed.
    EXPECT_FALSE(Exists(inst.Path("a.txt")));
}

// The version text "  v8  " is trimmed to v8. It differs from v7, so the run installs the last
// entry of the listing. The name it records comes from the file, while the directory it records
// comes from the listing.
TEST(EndToEnd, VersionFileModeWhenNewDownloadsTheListingsLastEntry)
{
    Release release;
    WriteFile(release.root / "program/version.txt", "  v8  \n");
    Nginx nginx(release.root.Path());
    Install inst;
    inst.WriteIni(ServerIni(nginx) +
                  "[Resource]\nName=/program/\nVersionPath=/program/version.txt\nLastVersion=v7\n");
    const auto r = inst.Run();
    ASSERT_EQ(r.status, 0) << r.output << inst.Log();
    EXPECT_EQ(ReadFile(inst.Path("a.txt")), "new A");
    const std::string ini = inst.Ini();
    EXPECT_NE(ini.find("LastVersion=v8\r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("LastVersionDir=2016_05_25_16_38_07/"), std::string::npos) << ini;
    EXPECT_TRUE(InOrder(LogMessages(inst.Log()), {"Frissítés erre a verzióra: v8",
                                                  "Frissítés erre a könyvtárra: 2016_05_25_16_38_07/"}));
}

// Numbered sets are processed as "", 2, 3 and so on. [Server3] holds only a comment, so set 3 uses
// [Server], as the log's "Server:" line with na's port shows. There is no set 4, so set 5 is never
// reached even though its sections are complete.
TEST(EndToEnd, SectionSetsFallBackAndAGapEndsTheRun)
{
    TempDir a, b;
    MakeDirs(a / "one/v1");
    WriteFile(a / "one/v1/one.txt", "1");
    MakeDirs(a / "three/v3");
    WriteFile(a / "three/v3/three.txt", "3");
    MakeDirs(b / "two/v2");
    WriteFile(b / "two/v2/two.txt", "2");
    Nginx na(a.Path()), nb(b.Path());
    Install inst;
    // Every install directory exists before the run; i5 stays empty only because of the gap.
    for (const char *d : {"i1", "i2", "i3", "i5"})
        MakeDirs(inst.Path(d));
    // ServerIni ends with a blank line, so the sections can be joined without separators.
    inst.WriteIni(ServerIni(na) + ServerIni(nb, "2") +
                  "[Resource]\nName=/one/\n[Destination]\nInstallDir=" + inst.Path("i1") + "\n" +
                  "[Resource2]\nName=/two/\n[Destination2]\nInstallDir=" + inst.Path("i2") + "\n" +
                  "[Server3]\n; only a comment: falls back\n" +
                  "[Resource3]\nName=/three/\n[Destination3]\nInstallDir=" + inst.Path("i3") + "\n" +
                  "[Resource5]\nName=/one/\n[Destination5]\nInstallDir=" + inst.Path("i5") + "\n");
    const auto r = inst.Run();
    ASSERT_EQ(r.status, 0) << r.output << inst.Log();
    EXPECT_EQ(ReadFile(inst.Path("i1/one.txt")), "1");
    EXPECT_EQ(ReadFile(inst.Path("i2/two.txt")), "2");
    EXPECT_EQ(ReadFile(inst.Path("i3/three.txt")), "3");
    EXPECT_FALSE(Exists(inst.Path("i5/one.txt")));
    const auto lines = LogMessages(inst.Log());
    EXPECT_TRUE(InOrder(lines, {"Következő szekció fedolgozása: ", "Server: http://127.0.0.1:" + std::to_string(na.Port()),
                                "Következő szekció fedolgozása: 2", "Server2: http://127.0.0.1:" + std::to_string(nb.Port()),
                                "Következő szekció fedolgozása: 3", "Server: http://127.0.0.1:" + std::to_string(na.Port())}));
    EXPECT_FALSE(Contains(lines, "Következő szekció fedolgozása: 4"));
    EXPECT_FALSE(Contains(lines, "Következő szekció fedolgozása: 5"));
    const std::string ini = inst.Ini();
    // The set-2 resource section keeps its place, and the run writes LastVersion and then
    // LastVersionDir after Name, with CRLF ends. The recorded name "v2/" keeps the trailing slash
    // that the listing gives.
    EXPECT_NE(ini.find("[Resource2]\r\nName=/two/\r\nLastVersion=v2/\r\nLastVersionDir=v2/\r\n"), std::string::npos) << ini;
}

// The second set names a directory that nginx answers with 404. The run ends there with status 1,
// and set 3 is never started even though its source exists.
TEST(EndToEnd, AnErrorStopsTheRunAtItsSet)
{
    TempDir a;
    MakeDirs(a / "one/v1");
    WriteFile(a / "one/v1/one.txt", "1");
    Nginx na(a.Path());
    Install inst;
    MakeDirs(inst.Path("i3"));
    inst.WriteIni(ServerIni(na) + "[Resource]\nName=/one/\n" + "[Resource2]\nName=/missing/\n" +
                  "[Resource3]\nName=/one/\n[Destination3]\nInstallDir=" + inst.Path("i3") + "\n");
    const auto r = inst.Run();
    // Unattended, the window cannot wait for someone to close it.
    EXPECT_EQ(r.status, 1) << r.output;
    // The server's status line reaches the run's output as it was received.
    EXPECT_NE(r.output.find("HTTP/1.1 404 Not Found"), std::string::npos) << r.output;
    const auto lines = LogMessages(inst.Log());
    // The set's message is its last line, as the unattended run's record.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(InOrder(lines, {"Következő szekció fedolgozása: 2", "HTTP 404: HTTP/1.1 404 Not Found"}));
    EXPECT_EQ(lines[lines.size() - 2], "HTTP 404: HTTP/1.1 404 Not Found");
    EXPECT_EQ(lines.back(), "HTTP/1.1 404 Not Found");
    EXPECT_FALSE(Contains(lines, "Következő szekció fedolgozása: 3"));
    EXPECT_FALSE(Exists(inst.Path("i3/one.txt")));
}

// With Replicate=1 the version is installed under its own directory name inside the install
// directory, and nothing is placed at the top level.
TEST(EndToEnd, ReplicateInstallsIntoTheVersionsOwnDirectory)
{
    Release release;
    Nginx nginx(release.root.Path());
    Install inst;
    inst.WriteIni(ServerIni(nginx) + "[Resource]\nName=/program/\n[Destination]\nReplicate=1\n");
    const auto r = inst.Run();
    ASSERT_EQ(r.status, 0) << r.output << inst.Log();
    EXPECT_EQ(ReadFile(inst.Path("2016_05_25_16_38_07/sub/b.txt")), "new B");
    EXPECT_FALSE(Exists(inst.Path("a.txt")));
}

// Both cases end the set with a message and status 1 before anything is downloaded. A listing that
// holds only a file yields no version. A version file whose first line is blank yields no name,
// even though a name follows on the next line.
TEST(EndToEnd, EmptyListingAndBlankVersionFileEndTheSetWithTheirMessages)
{
    TempDir root;
    MakeDirs(root / "empty");
    WriteFile(root / "empty/file.txt", "not a version");
    WriteFile(root / "blank.txt", "\r\nv9\r\n");
    Nginx nginx(root.Path());
    const struct {
        std::string resource, message;
    } cases[] = {
        {"Name=/empty/\n", "Nincsenek elérhető verziók, talán rosszak a beállítások."},
        {"Name=/empty/\nVersionPath=/blank.txt\n",
         "Az utolsó verzió neve nem határozható meg (/blank.txt), nem lehet frissíteni."},
    };
    // Each case gets a fresh Install, so a leftover Download directory from one case cannot pass
    // the other.
    for (const auto &c : cases) {
        Install inst;
        inst.WriteIni(ServerIni(nginx) + "[Resource]\n" + c.resource);
        // The configuration is kept byte for byte, so that any rewrite, even an unchanged one,
        // would show.
        const std::string before = inst.Ini();
        const auto r = inst.Run();
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // A failed set leaves the configuration exactly as it was before the run.
        EXPECT_EQ(inst.Ini(), before);
        EXPECT_FALSE(Exists(inst.Path("Download")));
    }
}

// The run goes through a proxy that asks for a user name and password, then starts the
// after-update program with its Params. The log names the proxy by host and port, but the password
// appears neither in the log nor in the output.
TEST(EndToEnd, ThroughAnAuthenticatingProxyAndStartsTheProgramAfterwards)
{
    Release release;
    Nginx nginx(release.root.Path());
    TinyProxy proxy("frissito", "titkos-jelszo");
    Install inst;
    // Put in place whole, so that it is never read half-written.
    WriteFile(inst.Path("after.sh"),
              "#!/bin/sh\necho \"$@\" > \"$PWD/started.tmp\" && mv \"$PWD/started.tmp\" \"$PWD/started.txt\"\n");
    // owner_all gives the owner read, write and execute permission, so the script can be started.
    std::filesystem::permissions(inst.Path("after.sh"), std::filesystem::perms::owner_all);
    inst.WriteIni(ServerIni(nginx) + "[Proxy]\nHost=127.0.0.1\nPort=" + std::to_string(proxy.Port()) +
                  "\nUser=frissito\nPassword=titkos-jelszo\n" +
                  "[Resource]\nName=/program/\n[AfterUpdate]\nRun=after.sh\nParams=--updated \"két szó\"\n");
    const auto r = inst.Run();
    ASSERT_EQ(r.status, 0) << r.output << inst.Log();
    EXPECT_EQ(ReadFile(inst.Path("sub/b.txt")), "new B");
    EXPECT_TRUE(Contains(LogMessages(inst.Log()), "Proxy: 127.0.0.1:" + std::to_string(proxy.Port())));
    EXPECT_EQ(inst.Log().find("titkos-jelszo"), std::string::npos);
    EXPECT_EQ(r.output.find("titkos-jelszo"), std::string::npos);
    // The started program may still be running when Run returns, so the test waits for the file it
    // moves into place.
    ASSERT_TRUE(WaitForFile(inst.Path("started.txt")));
    // The double quotes written in Params do not reach the script, and the words between them
    // arrive as its arguments after --updated.
    EXPECT_EQ(ReadFile(inst.Path("started.txt")), "--updated két szó\n");
}

// A version text is recorded so that it reads back as it was: it can add
// nothing to the configuration, and the next run finds it current after one
// request. A name that the configuration cannot carry is refused before
// anything is downloaded, on every run alike.
TEST(EndToEnd, VersionTextsAreRecordedSoThatTheyReadBackUnchanged)
{
    // Each case feeds one version-file text to a first run and then a second one. A bare CR ends
    // the name, so the section-like text after it must never become sections of the configuration.
    // Quotes are kept as given, and blanks and tabs around the name are trimmed. A byte sequence
    // that is not UTF-8 is kept as-is in a UTF-8 configuration but refused in a UTF-16 one.
    const struct {
        const char *what;
        std::string text;   // of the version file
        bool utf16;         // the configuration's encoding
        std::string stored; // what LastVersion reads back as; "" when refused
    } cases[] = {
        {"a bare carriage return ends the name", "3.0\r[Destination]\rInstallDir=/tmp/elsewhere\r"
                                                 "[AfterUpdate]\rRun=../../bin/sh\n", false, "3.0"},
        {"in double quotes", "\"3.0\"\n", false, "\"3.0\""},
        {"blanks around", "  3.0 \t\r\n", false, "3.0"},
        {"not UTF-8, in a UTF-8 configuration", "v\xE9\n", false, "v\xE9"},
        {"not UTF-8, in a UTF-16 configuration", "v\xE9\n", true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Release release;
        WriteFile(release.root / "program/version.txt", c.text);
        Nginx nginx(release.root.Path());
        Install inst;
        const std::string ini = ServerIni(nginx) +
                                "[Resource]\nName=/program/\nVersionPath=/program/version.txt\nLastVersion=1.0\n";
        // The UTF-16 configuration is written as little-endian with a byte-order mark instead of
        // through WriteIni, so any rewrite by the program would have to use that encoding.
        if (c.utf16) {
            QStringEncoder enc(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
            const QByteArray bytes = enc.encode(QString::fromStdString(ini));
            WriteFile(inst.Path("vardel.ini"), bytes.toStdString());
        } else {
            inst.WriteIni(ini);
        }
        const std::string before = inst.Ini();

        const auto first = inst.Run();
        // TIniFile reads the file as the program left it. In no case may the Destination or
        // AfterUpdate sections appear, neither from the version text nor from anything else.
        const vardel::TIniFile recorded(inst.Path("vardel.ini"));
        for (const char *section : {"Destination", "AfterUpdate"})
            EXPECT_FALSE(recorded.SectionExists(section)) << section;
        // An empty stored value marks the refused case. Its message is given before any download,
        // and it leaves both the configuration and the install directory untouched.
        if (c.stored.empty()) {
            EXPECT_EQ(first.status, 1);
            EXPECT_NE(first.output.find("nem érvényes UTF-8 szöveg"), std::string::npos) << first.output;
            EXPECT_EQ(inst.Ini(), before);
            EXPECT_FALSE(Exists(inst.Path("a.txt")));
        } else {
            ASSERT_EQ(first.status, 0) << first.output << inst.Log();
            EXPECT_EQ(recorded.ReadString("Resource", "LastVersion", ""), c.stored);
            EXPECT_EQ(ReadFile(inst.Path("a.txt")), "new A");
        }

        // The second run asks for the version file once and nothing more. A recorded name reads
        // back equal, so it is current, and a refused one is refused again at the same point with
        // the same status.
        const size_t requests = nginx.Requests().size();
        const auto second = inst.Run();
        EXPECT_EQ(second.status, first.status) << second.output;
        EXPECT_EQ(nginx.Requests().size(), requests + 1);
    }
}

// A release may hold names of the program's own files beside it; they are
// left alone, so that later updates still work.
TEST(EndToEnd, AReleaseCannotReplaceTheScratchFileOrTheLog)
{
    // The newer release holds a BODY directory and a Vardel.log file, the names the program uses
    // beside itself for its scratch file and its log. Both are logged as skipped, and neither is
    // copied.
    Release release;
    const std::string v = release.root / "program/2016_05_25_16_38_07";
    MakeDirs(v + "/BODY");
    WriteFile(v + "/BODY/inside.txt", "a folder where the scratch file goes");
    WriteFile(v + "/Vardel.log", "a log of the release's own");
    Nginx nginx(release.root.Path());
    Install inst;
    inst.WriteIni(ServerIni(nginx) + "[Resource]\nName=/program/\n");

    const auto first = inst.Run();
    ASSERT_EQ(first.status, 0) << first.output << inst.Log();
    const auto lines = LogMessages(inst.Log());
    EXPECT_TRUE(Contains(lines, "Kihagyva: " + inst.Path("BODY")));
    EXPECT_TRUE(Contains(lines, "Kihagyva: " + inst.Path("Vardel.log")));
    EXPECT_FALSE(Contains(lines, "Copy: " + inst.Path("BODY/inside.txt")));
    EXPECT_FALSE(std::filesystem::is_directory(inst.Path("BODY")));
    // The install directory's log is still the program's own: the release's text never replaced
    // it.
    EXPECT_EQ(inst.Log().find("a log of the release's own"), std::string::npos);
    EXPECT_EQ(ReadFile(inst.Path("a.txt")), "new A");

    // A fixed release still gets through.
    MakeDirs(release.root / "program/2016_05_26_00_00_00");
    WriteFile(release.root / "program/2016_05_26_00_00_00/a.txt", "fixed A");
    const auto second = inst.Run();
    ASSERT_EQ(second.status, 0) << second.output << inst.Log();
    EXPECT_EQ(ReadFile(inst.Path("a.txt")), "fixed A");
}

// A Name with a blank is requested as configured, with the blank escaped.
TEST(EndToEnd, ANameWithABlankUpdates)
{
    // The blank in the Name is sent as %20 at every level: the listing, the version directory and
    // the file. The file is stored under its plain name.
    TempDir root;
    MakeDirs(root / "my prog/2.0");
    WriteFile(root / "my prog/2.0/a.txt", "A");
    Nginx nginx(root.Path());
    Install inst;
    inst.WriteIni(ServerIni(nginx) + "[Resource]\nName=/my prog/\n");
    const auto r = inst.Run();
    ASSERT_EQ(r.status, 0) << r.output << inst.Log();
    EXPECT_EQ(ReadFile(inst.Path("a.txt")), "A");
    EXPECT_EQ(nginx.Requests(), (std::vector<std::string>{"GET /my%20prog/ HTTP/1.1", "GET /my%20prog/2.0/ HTTP/1.1",
                                                          "GET /my%20prog/2.0/a.txt HTTP/1.1"}));
}

// Absolute links, as IIS gives them, escape what the Name may write
// plainly (or the other way round), in either hex case: they still lose the
// Name, at every level, and the files keep their real names.
TEST(EndToEnd, AbsoluteLinksMatchTheNameInAnySpelling)
{
    // Hand-written index.html pages, which nginx serves for a directory request, replace its
    // listing with absolute links. Each case spells the directory one way in the Name and another
    // way in the links, mixing hex cases.
    const struct {
        const char *what;
        std::string name;   // as configured
        std::string linked; // the directory as the links write it
    } cases[] = {
        {"links escaped in lower case, the Name plain", "/ő prog/", "/%c5%91%20prog/"},
        {"links plain, the Name escaped in upper case", "/%C5%91%20prog/", "/ő prog/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const std::string dir = root / "ő prog";
        // Builds a page with one upper-case A HREF tag per link, so the program has to read tags
        // written in capitals.
        const auto links = [](const std::vector<std::string> &hrefs) {
            std::string html = "<html><body><pre>";
            for (const std::string &h : hrefs)
                html += "<A HREF=\"" + h + "\">x</A><br>";
            return html + "</pre></body></html>";
        };
        MakeDirs(dir + "/v2/sub");
        // The top page links to the root, v1/ and v2/. v1 exists but is empty, and v2/ is last, so
        // it is the version chosen.
        WriteFile(dir + "/index.html", links({"/", c.linked + "v1/", c.linked + "v2/"}));
        MakeDirs(dir + "/v1");
        // The v2 page links back to the Name's directory and holds an escaped file name. The
        // parent link must not be taken as content, and the escaped file must be saved under its
        // real name, árvíz.txt.
        WriteFile(dir + "/v2/index.html",
                  links({c.linked, c.linked + "v2/a.txt", c.linked + "v2/%c3%a1rv%C3%ADz.txt", c.linked + "v2/sub/"}));
        // The sub page links back to v2/, again a link that leads outside the directory it lists.
        WriteFile(dir + "/v2/sub/index.html", links({c.linked + "v2/", c.linked + "v2/sub/b.txt"}));
        WriteFile(dir + "/v2/a.txt", "A");
        WriteFile(dir + "/v2/árvíz.txt", "flood");
        WriteFile(dir + "/v2/sub/b.txt", "B");
        Nginx nginx(root.Path());
        Install inst;
        inst.WriteIni(ServerIni(nginx) + "[Resource]\nName=" + c.name + "\n");
        const auto r = inst.Run();
        ASSERT_EQ(r.status, 0) << r.output << inst.Log();
        EXPECT_EQ(ReadFile(inst.Path("a.txt")), "A");
        EXPECT_EQ(ReadFile(inst.Path("árvíz.txt")), "flood");
        EXPECT_EQ(ReadFile(inst.Path("sub/b.txt")), "B");
        const vardel::TIniFile ini(inst.Path("vardel.ini"));
        EXPECT_EQ(ini.ReadString("Resource", "LastVersion", ""), "v2/");
        EXPECT_EQ(ini.ReadString("Resource", "LastVersionDir", ""), "v2/");
        const auto lines = LogMessages(inst.Log());
        // rfind with position 0 is a prefix test. No skipped line means every link was either
        // installed or recognised as leading outside, at every level.
        EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                                 [](const std::string &l) { return l.rfind("Kihagyva", 0) == 0; }))
            << inst.Log();
    }
}

// The version directory's own link is treated as the links below it: HTML
// references undone for the request, stored under its real name; recorded
// as listed.
TEST(EndToEnd, TheVersionLinkIsRequestedAndStoredAsTheLinksBelowIt)
{
    // The listed link writes the directory name with an HTML entity in one case and a %-escape in
    // the other. The request and the stored directory use the decoded name, while LastVersion and
    // LastVersionDir record the link as listed.
    struct Case {
        std::string listed; // the version's link in the listing
        std::string dir;    // its directory on the server
    };
    for (const Case &c : {Case{"v1&amp;2/", "v1&2"}, Case{"sp%20ace/", "sp ace"}}) {
        SCOPED_TRACE(c.listed);
        TempDir root;
        MakeDirs(root / ("program/" + c.dir));
        WriteFile(root / ("program/" + c.dir + "/a.txt"), "A");
        // An index.html page makes the listing hold exactly this one link.
        WriteFile(root / "program/index.html", "<a href=\"" + c.listed + "\">x</a>");
        Nginx nginx(root.Path());
        Install inst;
        // Replicate=1 makes the decoded directory name appear in the install path as well as under
        // Download.
        inst.WriteIni(ServerIni(nginx) + "[Resource]\nName=/program/\n[Destination]\nReplicate=1\n");
        const auto r = inst.Run();
        ASSERT_EQ(r.status, 0) << r.output << inst.Log();
        EXPECT_EQ(ReadFile(inst.Path("Download/" + c.dir + "/a.txt")), "A");
        EXPECT_EQ(ReadFile(inst.Path(c.dir + "/a.txt")), "A");
        const vardel::TIniFile ini(inst.Path("vardel.ini"));
        EXPECT_EQ(ini.ReadString("Resource", "LastVersionDir", ""), c.listed);
        EXPECT_EQ(ini.ReadString("Resource", "LastVersion", ""), c.listed);
        EXPECT_TRUE(Contains(LogMessages(inst.Log()), "Frissítés erre a könyvtárra: " + c.listed));
    }
}

// A version directory that yields no file (not yet filled, a sign-in page,
// a listing that cannot be read) is no update: nothing is recorded, nothing
// started, and the next run tries again.
TEST(EndToEnd, AnEmptyVersionDirectoryFailsUntilItHoldsAFile)
{
    // Version 3.0 holds only an empty sub directory, so the run has no file to fetch. It fails
    // with a message naming /program/3.0/, records nothing and starts nothing.
    TempDir root;
    MakeDirs(root / "program/3.0/sub");
    Nginx nginx(root.Path());
    Install inst;
    // 2.0/ differs from the listed 3.0/, so the run tries to update.
    inst.WriteIni(ServerIni(nginx) + "[Resource]\nName=/program/\nLastVersion=2.0/\n"
                  "[AfterUpdate]\nRun=after.sh\n");
    WriteFile(inst.Path("after.sh"), "#!/bin/sh\ntouch \"$PWD/started\"\n");
    std::filesystem::permissions(inst.Path("after.sh"), std::filesystem::perms::owner_all);
    const std::string before = inst.Ini();
    const auto r = inst.Run();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("Nincs letölthető állomány a verzió könyvtárában (/program/3.0/), "
                            "nem lehet frissíteni."),
              std::string::npos)
        << r.output;
    EXPECT_EQ(inst.Ini(), before);
    EXPECT_FALSE(Exists(inst.Path("started")));

    // Once the directory holds a file, the same configuration updates, records 3.0/ and starts
    // after.sh.
    WriteFile(root / "program/3.0/sub/c.txt", "C");
    const auto again = inst.Run();
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(ReadFile(inst.Path("sub/c.txt")), "C");
    EXPECT_NE(inst.Ini().find("LastVersion=3.0/"), std::string::npos) << inst.Ini();
    EXPECT_TRUE(WaitForFile(inst.Path("started")));
}

// A one-letter name is a file or a directory like any other.
TEST(EndToEnd, OneLetterNamesAreInstalled)
{
    // R is a one-letter file, and x is a one-letter directory holding a one-letter file y.
    TempDir root;
    MakeDirs(root / "program/2.0/x");
    WriteFile(root / "program/2.0/R", "R");
    WriteFile(root / "program/2.0/x/y", "Y");
    Nginx nginx(root.Path());
    Install inst;
    inst.WriteIni(ServerIni(nginx) + "[Resource]\nName=/program/\n");
    const auto r = inst.Run();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadFile(inst.Path("R")), "R");
    EXPECT_EQ(ReadFile(inst.Path("x/y")), "Y");
}

// Without a display, a script that keeps standard error gets the failure
// and nothing else: not the notices the toolkit gives on every such run.
TEST(EndToEnd, WithoutADisplayStandardErrorHoldsTheFailureAlone)
{
    // All display-related variables are removed, and the version file is missing, so the run fails
    // on a 404. Standard error must then hold exactly the status line and its newline, with no
    // toolkit notices.
    TempDir root;
    Nginx nginx(root.Path());
    Install inst;
    inst.WriteIni(ServerIni(nginx) + "[Resource]\nName=/program/\nVersionPath=/program/version.txt\n");
    // The third argument is a command prefix: env -u removes each named variable before the
    // program starts.
    const auto r = inst.RunForStandardError(
        {}, 60, "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_RUNTIME_DIR");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "HTTP/1.1 404 Not Found\n");
}

// A display that is named but cannot be opened (DISPLAY=:0 in a cron table
// while nobody is logged in, a compositor that is gone), or one that accepts
// the connection and never answers (a stopped or hung server), is no
// display: the run goes on as one without any. Qt may say once that it could
// not connect, or the program that the display did not answer. Nor is a
// document handed to the desktop's opener then.
TEST(EndToEnd, ADisplayThatCannotBeOpenedIsRunWithoutOne)
{
    // Four environments name a display that is unusable: an X display no server holds, a Wayland
    // display without a compositor, and two X displays that connect but never complete an answer.
    // Each run must act as if there were no display.
    Release release;
    Nginx nginx(release.root.Path());
    const std::string display = UnusedDisplayName();
    ASSERT_NE(display, "");
    const SilentDisplay silent, halfReply(true);
    ASSERT_NE(silent.Name(), "");
    ASSERT_NE(halfReply.Name(), "");
    // An opener that records that it was called.
    TempDir bin;
    WriteFile(bin / "xdg-open", "#!/bin/sh\necho \"$@\" >> " + bin.Path() + "/calls\n");
    ASSERT_EQ(::chmod((bin / "xdg-open").c_str(), 0755), 0);
    // No session type either, which could send Qt to a compositor of its own
    // finding.
    const std::string unset = "PATH=" + bin.Path() + ":$PATH env -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE";
    const struct {
        const char *what;
        std::string environment;
        std::string told; // the display the program says did not answer
    } cases[] = {
        {"an X display that no server holds", unset + " -u WAYLAND_DISPLAY DISPLAY=" + display, ""},
        {"a Wayland display without a compositor", unset + " -u DISPLAY WAYLAND_DISPLAY=vardel-no-compositor",
         ""},
        {"an X display that never answers", unset + " -u WAYLAND_DISPLAY DISPLAY=" + silent.Name(),
         silent.Name()},
        {"an X display that stops in its setup reply", unset + " -u WAYLAND_DISPLAY DISPLAY=" + halfReply.Name(),
         halfReply.Name()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The expected notice for the two unanswering X displays is built around the display's
        // name. Cases with an empty name do not check it.
        const std::string told =
            "Az X kijelző (" + c.told + ") 10 másodperc alatt sem válaszolt; a program kijelző nélkül fut.";
        Install inst;
        WriteFile(inst.Path("doc.txt"), "a document, no program");
        // Run names a document, not a program, so only an opener could do anything with it.
        inst.WriteIni(ServerIni(nginx) + "[Resource]\nName=/program/\n[AfterUpdate]\nRun=doc.txt\n");
        const auto updated = inst.RunForStandardError({}, 60, c.environment);
        EXPECT_EQ(updated.status, 0) << updated.output << inst.Log();
        // A successful run may write at most one line to standard error: a single Qt notice, or
        // the program's message for an unanswering display, which must then be the whole output.
        EXPECT_LE(Lines(updated.output).size(), 1u) << updated.output;
        if (!c.told.empty()) {
            EXPECT_EQ(updated.output, told + "\n");
        }
        const std::string installed = inst.Path("sub/b.txt");
        // The ternary avoids reading a missing file and prints "(missing)" when the check fails.
        EXPECT_EQ(Exists(installed) ? ReadFile(installed) : "(missing)", "new B");
        EXPECT_NE(inst.Ini().find("LastVersion=2016_05_25_16_38_07/\r\n"), std::string::npos) << inst.Ini();

        // Asking for a version file that does not exist turns the second run into a 404 failure.
        inst.WriteIni(ServerIni(nginx) + "[Resource]\nName=/program/\nVersionPath=/program/version.txt\n");
        const auto failed = inst.RunForStandardError({}, 60, c.environment);
        EXPECT_EQ(failed.status, 1) << failed.output;
        const auto lines = Lines(failed.output);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "HTTP/1.1 404 Not Found");
        // The failure output is at most the optional notice followed by the status line.
        EXPECT_LE(lines.size(), 2u) << failed.output;
        if (!c.told.empty()) {
            EXPECT_EQ(lines.front(), told);
        }
        EXPECT_EQ(failed.output.find("Reinstalling"), std::string::npos) << failed.output;
        const auto log = LogMessages(inst.Log());
        // The guard keeps log.back() from running on an empty log; "(no log)" shows up instead.
        EXPECT_EQ(log.empty() ? "(no log)" : log.back(), "HTTP/1.1 404 Not Found");
        // The opener, had it been started after the first run, has had the
        // whole second run to say so.
        EXPECT_FALSE(Exists(bin / "calls")) << ReadFile(bin / "calls");
    }
}

// Messages break lines with carriage returns, as boxes show them; on
// standard error they are line breaks.
TEST(EndToEnd, StandardErrorShowsTheMessagesLineBreaks)
{
    // A file named sub in the install directory stands where the release needs a directory, so
    // creating the directory fails with EEXIST.
    Release release;
    Nginx nginx(release.root.Path());
    Install inst;
    WriteFile(inst.Path("sub"), "a file where the release has a directory");
    inst.WriteIni(ServerIni(nginx) + "[Resource]\nName=/program/\n");
    const auto r = inst.Run();
    EXPECT_EQ(r.status, 1);
    // The message breaks its line after the colon. On standard error that break is '\n', followed
    // by the path and the system's text for EEXIST.
    EXPECT_NE(r.output.find("Nem lehetett létrehozni ezt a könyvtárat: \n" + inst.Path("sub") + ": " +
                            vardel::SysErrorMessage(EEXIST) + "\n"),
              std::string::npos)
        << r.output;
    // No carriage return is left anywhere in the output.
    EXPECT_EQ(r.output.find('\r'), std::string::npos);
}
