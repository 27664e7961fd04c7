// Section processing and the run over the sets, driven inside the process
// where a person's clicks and answers must be staged.
#include "platform/exceptions.h"
#include "platform/fileutil.h"
#include "platform/inifile.h"
#include "platform/tempfile.h"
#include "support/peer.h"
#include "support/app.h"
#include "support/faultserver.h"
#include "updater/http.h"
#include "rules/versions.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <functional>
#include <filesystem>
#include <memory>
#include <thread>

using namespace vardel;
using namespace testsupport;

namespace {

const std::string kSep = "-------------------------------";

struct Release {
    Release()
    {
        MakeDirs(root / "program/1.0");
        WriteFile(root / "program/1.0/a.txt", "old A");
        MakeDirs(root / "program/2.0/sub");
        WriteFile(root / "program/2.0/a.txt", "new A");
        WriteFile(root / "program/2.0/sub/b.txt", std::string(256 * 1024, 'b'));
    }
    TempDir root;
};

// A copy of a program at `path`, running: from its start on, the kernel
// refuses to open its executable for writing. Returned once it has started,
// not after a pause that a busy machine could outlast.
std::unique_ptr<ChildProcess> RunningCopy(const std::string &path)
{
    std::filesystem::copy_file("/bin/sleep", path);
    auto running = std::make_unique<ChildProcess>(std::vector<std::string>{path, "30"});
    const std::string exe = "/proc/" + std::to_string(running->Pid()) + "/exe";
    std::error_code ec;
    for (int i = 0; i < 3000 && std::filesystem::read_symlink(exe, ec) != path; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return running;
}

std::string Ini(const Nginx &nginx, const std::string &rest)
{
    return "[Server]\nHost=127.0.0.1\nPort=" + std::to_string(nginx.Port()) +
           "\n[Resource]\nName=/program/\nLastVersion=1.0/\n" + rest;
}

std::vector<std::string> Memo(TfrmMain &form)
{
    Peer(form).FlushMemo();
    std::vector<std::string> lines;
    for (const QString &l : form.m->toPlainText().split(QLatin1Char('\n')))
        lines.push_back(l.toStdString());
    return lines;
}

} // namespace

TEST(SortVersions, TextOrderIgnoringLetterCase)
{
    const struct {
        TStringList in;
        std::string last;
    } cases[] = {
        {{"10/", "9/"}, "9/"},
        {{"9/", "10/"}, "9/"},
        {{"B/", "a/"}, "B/"},
        {{"a/", "B/"}, "B/"},
        {{"2016_05_25_16_38_07/", "2016_05_24_10_00_00/"}, "2016_05_25_16_38_07/"},
        {{"beta/", "Alpha/", "gamma/"}, "gamma/"},
        {{"1.10/", "1.9/"}, "1.9/"},
        {{"1.9/", "1.10/"}, "1.9/"},
        // A name sorts before its own extensions, its "/" left out.
        {{"2.0/", "2.0.1/"}, "2.0.1/"},
        {{"2.0.1/", "2.0/"}, "2.0.1/"},
        {{"1.0.0+hotfix/", "1.0.0/"}, "1.0.0+hotfix/"},
        {{"release 2/", "release/"}, "release 2/"},
        {{"2016_05_25_16_38_07_fix/", "2016_05_25_16_38_07/"}, "2016_05_25_16_38_07_fix/"},
        {{"2016_05_25_16_38_07/", "2016_05_25_16_38_07_fix/"}, "2016_05_25_16_38_07_fix/"},
        // Beyond ASCII, letter case does not count either.
        {{"\xC3\xA9v/", "\xC3\x89v/"}, "\xC3\x89v/"},
        {{"\xC3\x89v/", "\xC3\xA9v/"}, "\xC3\xA9v/"},
        // Equal entries keep their listing order.
        {{"rc/", "RC/", "Rc/"}, "Rc/"},
        {{"RC/", "rc/"}, "rc/"},
    };
    for (const auto &c : cases) {
        TStringList list = c.in;
        SortVersions(list);
        EXPECT_EQ(list.back(), c.last) << c.in[0] << " " << c.in[1];
    }
}

TEST(ProcessSection, WritabilityCheckAsksAgainOnYesAndEndsSilentlyOnNo)
{
    Release release;
    Nginx nginx(release.root.Path());
    AppFixture app;
    // A running program's executable refuses to be opened for writing.
    const auto running = RunningCopy(app.Path("Korvello"));

    std::vector<DialogRequest> asked;
    SetDialogHandlerForTesting([&](const DialogRequest &r) {
        asked.push_back(r);
        return asked.size() == 1 ? mrYes : mrNo;
    });
    TfrmMain &form = app.Create(Ini(nginx, "[AfterUpdate]\nRun=Korvello\n"));
    EXPECT_THROW(Peer(form).ProcessSection(""), EAbort);

    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].caption, "Kérdés");
    EXPECT_EQ(asked[0].type, mtConfirmation);
    EXPECT_EQ(asked[0].buttons, unsigned(mbYes | mbNo));
    EXPECT_EQ(asked[0].text,
              "Van elérhető új verzió, de a frissítést nem lehet elvégezni, mert a következő állomány "
              "nem írható: \r\r" + app.Path("Korvello") +
                  "\r\rHa már fut a program egy példánya, akkor lépjen ki belőle, mielőtt a frissítéseket "
                  "elvégezné, és próbálja újra.\rSzeretné most újra megpróbálni?");
    const auto lines = Memo(form);
    const auto check = std::find(lines.begin(), lines.end(), "Írhatóság ellenőrzése: " + app.Path("Korvello"));
    ASSERT_NE(check, lines.end());
    // The refusal, logged once per attempt, and nothing after the last one.
    ASSERT_EQ(lines.end() - check, 3);
    EXPECT_NE(check[1].find("Text file busy"), std::string::npos) << check[1];
    EXPECT_EQ(check[2], check[1]);
    EXPECT_FALSE(Exists(app.Path("Download")));
}

TEST(ProcessSection, YesAfterTheProgramEndedLetsTheUpdateGoOn)
{
    Release release;
    Nginx nginx(release.root.Path());
    AppFixture app;
    auto running = RunningCopy(app.Path("Korvello"));
    int asked = 0;
    SetDialogHandlerForTesting([&](const DialogRequest &) {
        ++asked;
        running.reset(); // the user quits the program, then answers Yes
        return mrYes;
    });
    TfrmMain &form = app.Create(Ini(nginx, "[Destination]\nCheckWritable=" + app.Path("Korvello") + "\n"));
    Peer(form).ProcessSection("");
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ReadFile(app.Path("a.txt")), "new A");
    EXPECT_NE(ReadFile(app.Path("vardel.ini")).find("LastVersionDir=2.0/"), std::string::npos);
}

TEST(ProcessSection, AbortDuringTheDownloadCopiesRecordsAndStartsNothing)
{
    Release release;
    Nginx nginx(release.root.Path());
    AppFixture app;
    WriteFile(app.Path("after.sh"), "#!/bin/sh\ntouch \"$PWD/started\"\n");
    std::filesystem::permissions(app.Path("after.sh"), std::filesystem::perms::owner_all);
    TfrmMain &form = app.Create(Ini(nginx, "[AfterUpdate]\nRun=after.sh\n"));
    const std::string iniBefore = ReadFile(app.Path("vardel.ini"));
    // The user clicks the abort button while a file is on its way.
    bool clicked = false;
    form.http.OnWork = [&](TWorkMode mode, int64_t count) {
        form.httpWork(mode, count);
        if (!clicked && app.LogText().find("Letöltés") != std::string::npos) {
            clicked = true;
            form.btnAbort->click();
        }
    };
    Peer(form).ProcessSection("");
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(Peer(form).FAborted());
    EXPECT_TRUE(form.btnRun->isEnabled());
    const auto lines = Memo(form);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "DownloadDir: Megszakítva.");
    EXPECT_EQ(lines[lines.size() - 2], kSep);
    EXPECT_EQ(lines[lines.size() - 1], "Megszakítva.");
    EXPECT_FALSE(Exists(app.Path("a.txt")));
    EXPECT_EQ(ReadFile(app.Path("vardel.ini")), iniBefore);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(Exists(app.Path("started")));
}

// The close box sets no abort flag: the set runs to its end, with the
// window on screen, and the window goes once the tick has returned.
TEST(Run, CloseBoxDuringASetKeepsTheWindowUntilTheSetEnds)
{
    Release release;
    Nginx nginx(release.root.Path());
    AppFixture app;
    TfrmMain &form = app.Create(Ini(nginx, ""));
    form.show();
    bool closed = false;
    bool hiddenMeanwhile = false;
    form.http.OnWork = [&](TWorkMode mode, int64_t count) {
        form.httpWork(mode, count);
        hiddenMeanwhile = hiddenMeanwhile || !form.isVisible();
        if (!closed) {
            closed = true;
            form.close();
        }
    };
    form.timerTimer();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(hiddenMeanwhile);
    EXPECT_FALSE(Peer(form).FAborted());
    EXPECT_EQ(ReadFile(app.Path("a.txt")), "new A");
    EXPECT_NE(ReadFile(app.Path("vardel.ini")).find("LastVersion=2.0/"), std::string::npos);
    EXPECT_EQ(Memo(form).back(), kSep);
    EXPECT_TRUE(form.isVisible());
    QCoreApplication::processEvents();
    EXPECT_FALSE(form.isVisible());
}

// The abort button ends the transfer under way and its retries: a file
// that would take hours ends at once, unplaced, and nothing is recorded.
TEST(Run, AbortEndsTheTransferUnderWayAndItsRetries)
{
    struct Case {
        const char *what;
        std::function<void(FaultConnection &)> answer;
    };
    const Case cases[] = {
        {"a body that trickles in",
         [](FaultConnection &c) {
             if (c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n"))
                 while (c.Send(std::string(1024, 't')))
                     std::this_thread::sleep_for(std::chrono::milliseconds(50));
         }},
        {"a server that breaks every attempt",
         [](FaultConnection &c) { c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf"); }},
    };
    const int oldPause = SetRetryPauseMsForTesting(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto served = OneVersionServer({"big.bin"}, [&](FaultConnection &conn, const std::string &) {
            c.answer(conn);
        });
        const FaultServer &server = *served;
        AppFixture app;
        TfrmMain &form = app.Create("[Server]\nHost=127.0.0.1\nPort=" + std::to_string(server.Port()) +
                                    "\n[Resource]\nName=/program/\n");
        const std::string iniBefore = ReadFile(app.Path("vardel.ini"));
        form.show();
        bool clicked = false;
        form.http.OnWork = [&](TWorkMode mode, int64_t count) {
            if (!clicked && LogMessages(app.LogText()).back() == "    GET " + server.Url() + "/program/2.0/big.bin") {
                clicked = true;
                form.btnAbort->click();
            }
            form.httpWork(mode, count);
        };
        form.timerTimer();
        ASSERT_TRUE(clicked);
        const auto lines = LogMessages(app.LogText());
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "    GET " + server.Url() + "/program/2.0/big.bin"), 1);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
                  (std::vector<std::string>{"DownloadDir: Megszakítva.", kSep, "Megszakítva."}));
        EXPECT_FALSE(Exists(app.Path("Download/2.0/big.bin")));
        EXPECT_FALSE(Exists(app.Path("big.bin")));
        EXPECT_EQ(ReadFile(app.Path("vardel.ini")), iniBefore);
        // The user's own abort is no failure.
        EXPECT_FALSE(form.SetFailed());
        EXPECT_TRUE(form.isVisible());
        QCoreApplication::processEvents();
        EXPECT_FALSE(form.isVisible());
    }
    SetRetryPauseMsForTesting(oldPause);
}

TEST(Run, TicksWalkTheSetsAndStopAtAnErrorWithTheWindowOpen)
{
    Release release;
    Nginx nginx(release.root.Path());
    AppFixture app;
    std::vector<DialogRequest> shown;
    SetDialogHandlerForTesting([&](const DialogRequest &r) {
        shown.push_back(r);
        return mrOk;
    });
    TfrmMain &form = app.Create(Ini(nginx, "[Resource2]\nName=/missing/\n[Resource3]\nName=/program/\n"));
    form.timerTimer(); // not showing yet: nothing happens
    EXPECT_EQ(Peer(form).FSectionNo(), 1);
    EXPECT_EQ(Memo(form), std::vector<std::string>{""});

    form.show();
    form.timerTimer();
    EXPECT_EQ(Peer(form).FSectionNo(), 2);
    EXPECT_TRUE(form.timer.isActive());
    EXPECT_FALSE(form.btnRun->isEnabled());
    EXPECT_FALSE(form.SetFailed());

    form.timerTimer(); // set 2 fails with a 404
    EXPECT_EQ(Peer(form).FSectionNo(), 2);
    EXPECT_FALSE(form.timer.isActive());
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.SetFailed());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "HTTP/1.1 404 Not Found");
    EXPECT_FALSE(Contains(Memo(form), "Következő szekció fedolgozása: 3"));
}

// An error that ends a set is reported without ending an event loop that
// does not run: a later modal loop in the same process still runs.
TEST(Run, AnErrorReportLeavesLaterEventLoopsWorking)
{
    Release release;
    Nginx nginx(release.root.Path());
    AppFixture app;
    int reported = 0;
    SetDialogHandlerForTesting([&](const DialogRequest &) {
        ++reported;
        return mrOk;
    });
    TfrmMain &form = app.Create("[Server]\nHost=127.0.0.1\nPort=" + std::to_string(nginx.Port()) +
                                "\n[Resource]\nName=/missing/\n");
    form.show();
    form.timerTimer();
    ASSERT_EQ(reported, 1);
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    EXPECT_EQ(loop.exec(), 0);
}

// A declined writability question ends the set as a failure does, though
// silently: the window stays, and the program's status will be 1.
TEST(Run, ADeclinedWritabilityQuestionFailsTheSet)
{
    Release release;
    Nginx nginx(release.root.Path());
    AppFixture app;
    const auto running = RunningCopy(app.Path("Korvello"));
    int asked = 0;
    SetDialogHandlerForTesting([&](const DialogRequest &) {
        ++asked;
        return mrNo;
    });
    TfrmMain &form = app.Create(Ini(nginx, "[AfterUpdate]\nRun=Korvello\n"));
    form.show();
    form.timerTimer();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(form.SetFailed());
    EXPECT_FALSE(Peer(form).FAborted());
    EXPECT_FALSE(form.timer.isActive());
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(Exists(app.Path("Download")));
}

TEST(Run, AMissingNextSetClosesTheWindow)
{
    Release release;
    Nginx nginx(release.root.Path());
    AppFixture app;
    TfrmMain &form = app.Create(Ini(nginx, "[Resource2]\n; only comments\n"));
    form.show();
    form.timerTimer();
    ASSERT_EQ(Peer(form).FSectionNo(), 2);
    const size_t lines = Memo(form).size();
    form.timerTimer();
    EXPECT_FALSE(form.timer.isActive());
    EXPECT_EQ(Peer(form).FSectionNo(), 2);
    EXPECT_EQ(Memo(form).size(), lines); // no log line
    // On screen until the event loop has the control again.
    EXPECT_TRUE(form.isVisible());
    QCoreApplication::processEvents();
    EXPECT_FALSE(form.isVisible());
}

TEST(Run, AbortBetweenSetsStopsTheRunAndTheRunButtonStartsTheProgram)
{
    AppFixture app;
    WriteFile(app.Path("after.sh"), "#!/bin/sh\ntouch \"$PWD/started\"\n");
    std::filesystem::permissions(app.Path("after.sh"), std::filesystem::perms::owner_all);
    TfrmMain &form = app.Create("[Resource2]\nName=/x/\n");
    form.show();
    form.btnAbort->click();
    EXPECT_TRUE(Peer(form).FAborted());
    EXPECT_TRUE(form.btnRun->isEnabled());
    // Still on screen: the click is the event in progress.
    EXPECT_TRUE(form.isVisible());
    form.timerTimer();
    EXPECT_EQ(Peer(form).FSectionNo(), 1); // no set started
    EXPECT_EQ(Memo(form), std::vector<std::string>{""});

    Peer(form).FRun() = "after.sh";
    form.btnRun->click();
    EXPECT_FALSE(form.btnRun->isEnabled());
    for (int i = 0; i < 3000 && !Exists(app.Path("started")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(Exists(app.Path("started")));
    QCoreApplication::processEvents();
    EXPECT_FALSE(form.isVisible());
}

namespace {
// A release on a scripted server: a listing of 2.0/ holding a.txt, whose
// answer, like the version file's, the test writes raw.
struct ScriptedRelease {
    ScriptedRelease(std::function<void(FaultConnection &)> versionFile,
                    std::function<void(FaultConnection &)> file)
        : server(OneVersionServer({"a.txt"}, [versionFile = std::move(versionFile),
                                              file = std::move(file)](FaultConnection &conn,
                                                                      const std::string &path) {
              if (path == "/v.txt")
                  versionFile(conn);
              else if (path == "/program/2.0/a.txt")
                  file(conn);
          }))
    {
    }
    std::string Ini() const
    {
        return "[Server]\nHost=127.0.0.1\nPort=" + std::to_string(server->Port()) +
               "\n[Resource]\nName=/program/\nVersionPath=/v.txt\nLastVersion=1.0\n";
    }
    std::unique_ptr<FaultServer> server;
};
} // namespace

// Only the version file's first line is wanted: a body that goes on after
// it, for ever, holds nothing up.
TEST(ProcessSection, AVersionFileThatNeverEndsAfterItsFirstLineStillUpdates)
{
    std::atomic<bool> cut{false};
    ScriptedRelease release(
        [&](FaultConnection &c) {
            // Twenty seconds at the most, so that a client that reads on
            // still ends.
            if (c.Send("HTTP/1.1 200 OK\r\n\r\n 2.0 \r\nand then"))
                for (int i = 0; i < 2000; ++i) {
                    if (!c.Send(" more")) {
                        cut = true;
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
        },
        [](FaultConnection &c) { c.Send(HttpAnswer("HTTP/1.1 200 OK", "new A")); });
    AppFixture app;
    TfrmMain &form = app.Create(release.Ini());
    Peer(form).ProcessSection("");
    // The server sees the end at its next write or two.
    for (int i = 0; i < 500 && !cut; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(cut);
    EXPECT_EQ(ReadFile(app.Path("a.txt")), "new A");
    const TIniFile ini(app.Path("vardel.ini"));
    EXPECT_EQ(ini.ReadString("Resource", "LastVersion", ""), "2.0");
}

// The program asks for no range: a fragment is no file, however it is
// announced, and is never put in place.
TEST(ProcessSection, AFragmentIsNotInstalledAsTheFile)
{
    ScriptedRelease release([](FaultConnection &c) { c.Send(HttpAnswer("HTTP/1.1 200 OK", "2.0\n")); },
                            [](FaultConnection &c) {
                                c.Send("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-3/5000\r\n"
                                       "Content-Length: 4\r\n\r\nPART");
                            });
    AppFixture app;
    WriteFile(app.Path("a.txt"), "old A");
    TfrmMain &form = app.Create(release.Ini());
    const std::string iniBefore = ReadFile(app.Path("vardel.ini"));
    int code = 0;
    try {
        Peer(form).ProcessSection("");
    } catch (const EIdHTTPProtocolException &e) {
        code = e.ErrorCode;
    }
    EXPECT_EQ(code, 206);
    EXPECT_TRUE(Contains(Memo(form), "HTTP 206: HTTP/1.1 206 Partial Content"));
    EXPECT_EQ(ReadFile(app.Path("a.txt")), "old A");
    EXPECT_FALSE(Exists(app.Path("Download/2.0/a.txt")));
    EXPECT_EQ(ReadFile(app.Path("vardel.ini")), iniBefore);
}

// Only what this run's listings name is installed: what the program's own
// earlier, failed download left in the version's download directory goes
// first. Nothing outside the download directory is touched, links included.
TEST(ProcessSection, FilesWithdrawnFromTheServerAreNotInstalled)
{
    Release release;
    WriteFile(release.root / "program/2.0/withdrawn.txt", "withdrawn since");
    WriteFile(release.root / "program/2.0/zz.txt", "last");
    WriteFile(release.root / "fail", "");
    Nginx nginx(release.root.Path(),
                "location = /program/2.0/zz.txt { if (-f $document_root/fail) { return 500; } }");
    AppFixture app;
    TfrmMain &form = app.Create(Ini(nginx, ""));
    // The first run fetches everything but the last file, then fails.
    EXPECT_THROW(Peer(form).ProcessSection(""), EIdHTTPProtocolException);
    ASSERT_EQ(ReadFile(app.Path("Download/2.0/withdrawn.txt")), "withdrawn since");
    EXPECT_FALSE(Exists(app.Path("withdrawn.txt")));

    std::filesystem::remove(release.root / "program/2.0/withdrawn.txt");
    std::filesystem::remove(release.root / "fail");
    TempDir outside;
    WriteFile(outside / "precious.txt", "precious");
    ASSERT_EQ(::symlink(outside.Path().c_str(), app.Path("Download/2.0/link").c_str()), 0);
    Peer(form).ProcessSection("");

    EXPECT_EQ(ReadFile(app.Path("a.txt")), "new A");
    EXPECT_EQ(ReadFile(app.Path("zz.txt")), "last");
    EXPECT_FALSE(Exists(app.Path("withdrawn.txt")));
    EXPECT_FALSE(Exists(app.Path("link")));
    EXPECT_FALSE(Exists(app.Path(kDownloadMarkName)));
    EXPECT_EQ(ListTree(app.Path("Download/2.0")),
              (std::vector<std::pair<std::string, std::string>>{
                  {kDownloadMarkName, ""},
                  {"a.txt", "new A"},
                  {"sub/b.txt", std::string(256 * 1024, 'b')},
                  {"zz.txt", "last"}}));
    EXPECT_TRUE(Contains(Memo(form), "Korábbi letöltés törlése: " + app.Path("Download/2.0")));
    EXPECT_EQ(ReadFile(outside / "precious.txt"), "precious");
    // Nor is the mark ever taken for a leftover of a killed run.
    EXPECT_FALSE(IsOwnTempName(kDownloadMarkName));
}

// Emptying the marked download directory stops at a mount point inside it,
// whatever is mounted there: what lies behind it is someone else's. The set
// fails, naming it, and nothing is installed or recorded.
TEST(ProcessSection, EmptyingADownloadNeverCrossesAMountPoint)
{
    Release release;
    Nginx nginx(release.root.Path());
    const struct {
        const char *what;
        std::string point;   // below Download/2.0
        bool otherDisk;      // a filesystem of its own, not a directory of this one
    } cases[] = {
        {"a directory of the same disk", "shared", false},
        {"the same, one level down", "deep/shared", false},
        {"another filesystem", "other", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        AppFixture app;
        MakeDirs(app.Path("Download/2.0/" + c.point));
        WriteFile(app.Path("Download/2.0/") + kDownloadMarkName, "");
        WriteFile(app.Path("Download/2.0/old.txt"), "left by an earlier run");
        TempDir elsewhere;
        SmallDisk disk(1024 * 1024);
        const std::string behind = c.otherDisk ? disk.Path() : elsewhere.Path();
        if (c.otherDisk && !disk.Mounted())
            GTEST_SKIP() << "tmpfs cannot be mounted here";
        WriteFile(behind + "/precious.txt", "precious");
        const BindMount bind(behind, app.Path("Download/2.0/" + c.point));
        if (!bind.Mounted())
            GTEST_SKIP() << "bind mounts need root";
        TfrmMain &form = app.Create(Ini(nginx, ""));
        const std::string ini = ReadFile(app.Path("vardel.ini"));
        try {
            Peer(form).ProcessSection("");
            ADD_FAILURE() << "no error";
        } catch (const Exception &e) {
            EXPECT_EQ(e.Message(), "Nem törölhető: " + app.Path("Download/2.0/" + c.point) + ": " +
                                       SysErrorMessage(EBUSY));
        }
        EXPECT_TRUE(Contains(Memo(form), "Korábbi letöltés törlése: " + app.Path("Download/2.0")));
        const std::string precious = behind + "/precious.txt";
        EXPECT_EQ(Exists(precious) ? ReadFile(precious) : "(deleted)", "precious");
        EXPECT_FALSE(Exists(app.Path("a.txt")));
        EXPECT_EQ(ReadFile(app.Path("vardel.ini")), ini);
    }
}

// Only the program writes the mark: a release that lists a file of its name,
// at any depth, neither gets it fetched nor installed, where it could later
// mark a folder of the user's for emptying.
TEST(ProcessSection, AReleaseCannotPlantTheDownloadMark)
{
    const std::string mark = kDownloadMarkName;
    FaultServer server([&](FaultConnection &conn, const std::string &head, int) {
        const std::string path = RequestPath(head);
        std::string body = "planted";
        if (path == "/program/")
            body = "<a href=\"2.0/\">2.0/</a>";
        else if (path == "/program/2.0/")
            body = "<a href=\"a.txt\"></a><a href=\"" + mark + "\"></a><a href=\"Download/\"></a>";
        else if (path == "/program/2.0/Download/")
            body = "<a href=\"mine/\"></a>";
        else if (path == "/program/2.0/Download/mine/")
            body = "<a href=\"" + mark + "\"></a><a href=\"b.txt\"></a>";
        conn.Send(HttpAnswer("HTTP/1.1 200 OK", body));
        return false;
    });
    AppFixture app;
    TfrmMain &form = app.Create("[Server]\nHost=127.0.0.1\nPort=" + std::to_string(server.Port()) +
                                "\n[Resource]\nName=/program/\n");
    Peer(form).ProcessSection("");
    EXPECT_EQ(ReadFile(app.Path("Download/mine/b.txt")), "planted");
    EXPECT_FALSE(Exists(app.Path("Download/mine/" + mark)));
    EXPECT_FALSE(Exists(app.Path("Download/2.0/Download/mine/" + mark)));
    EXPECT_EQ(ReadFile(app.Path("Download/2.0/" + mark)), "");
    EXPECT_FALSE(Exists(app.Path(mark)));
    for (const std::string &head : server.Heads())
        EXPECT_EQ(head.find(mark), std::string::npos) << head;
    const auto lines = Memo(form);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Kihagyva: " + mark), 2);
}

// A version's download directory that the program did not make, one made
// by hand or by a version of the program before the mark, is used as it is.
TEST(ProcessSection, AVersionDirectoryTheProgramDidNotMakeKeepsItsFiles)
{
    Release release;
    Nginx nginx(release.root.Path());
    AppFixture app;
    MakeDirs(app.Path("Download/2.0"));
    WriteFile(app.Path("Download/2.0/mine.txt"), "the user's own");
    TfrmMain &form = app.Create(Ini(nginx, ""));
    Peer(form).ProcessSection("");
    EXPECT_EQ(ReadFile(app.Path("a.txt")), "new A");
    EXPECT_EQ(ReadFile(app.Path("Download/2.0/mine.txt")), "the user's own");
    EXPECT_FALSE(Exists(app.Path("Download/2.0/" + std::string(kDownloadMarkName))));
    for (const auto &line : Memo(form))
        EXPECT_EQ(line.find("Korábbi letöltés törlése"), std::string::npos) << line;
}

// An empty one, as a run stopped between making it and marking it leaves
// it, holds nothing of anyone else's: it gets the mark.
TEST(ProcessSection, AnEmptyVersionDirectoryGetsTheMark)
{
    Release release;
    Nginx nginx(release.root.Path());
    AppFixture app;
    MakeDirs(app.Path("Download/2.0"));
    TfrmMain &form = app.Create(Ini(nginx, ""));
    Peer(form).ProcessSection("");
    EXPECT_EQ(ReadFile(app.Path("a.txt")), "new A");
    EXPECT_TRUE(Exists(app.Path("Download/2.0/" + std::string(kDownloadMarkName))));
}

// Where the version's download directory is also where it is installed, or
// only a link to somewhere else, nothing in it is removed, though it bears
// the mark of an earlier run.
TEST(ProcessSection, ADownloadDirectoryThatHoldsMoreThanDownloadsIsNotEmptied)
{
    Release release;
    Nginx nginx(release.root.Path());
    // The same directory for both, with and without Replicate: without
    // it, a version's name, which the server chooses, could name an
    // installed folder.
    for (const bool replicate : {true, false}) {
        SCOPED_TRACE(replicate ? "Replicate" : "no Replicate");
        AppFixture app;
        MakeDirs(app.Path("app/2.0"));
        WriteFile(app.Path("app/2.0/mine.txt"), "the user's own");
        WriteFile(app.Path("app/2.0/") + kDownloadMarkName, "");
        TfrmMain &form = app.Create(Ini(nginx, "[Destination]\nDownloadDir=" + app.Path("app") +
                                                   "\nInstallDir=" + app.Path("app") +
                                                   "\nReplicate=" + (replicate ? "1" : "0") + "\n"));
        Peer(form).ProcessSection("");
        EXPECT_EQ(ReadFile(app.Path(replicate ? "app/2.0/a.txt" : "app/a.txt")), "new A");
        EXPECT_EQ(ReadFile(app.Path("app/2.0/mine.txt")), "the user's own");
    }
    {
        AppFixture app;
        TempDir elsewhere;
        WriteFile(elsewhere / "precious.txt", "precious");
        WriteFile(elsewhere / kDownloadMarkName, "");
        MakeDirs(app.Path("Download"));
        ASSERT_EQ(::symlink(elsewhere.Path().c_str(), app.Path("Download/2.0").c_str()), 0);
        TfrmMain &form = app.Create(Ini(nginx, ""));
        Peer(form).ProcessSection("");
        EXPECT_EQ(ReadFile(app.Path("a.txt")), "new A");
        EXPECT_EQ(ReadFile(elsewhere / "precious.txt"), "precious");
    }
}

// An install target inside the version's download directory would have the
// copy write into the tree it reads: refused before anything is downloaded.
TEST(ProcessSection, AnInstallTargetInsideTheVersionsDownloadIsRefused)
{
    Release release;
    Nginx nginx(release.root.Path());
    const struct {
        std::string installDir;
        bool replicate;
        std::string target;
        bool bound; // "mnt" is a second path to Download/2.0, which exists
    } cases[] = {
        {"Download/2.0", true, "Download/2.0/2.0", false},
        {"Download/2.0/x", false, "Download/2.0/x", false},
        {"Download/2.0/../2.0/x/./y", false, "Download/2.0/../2.0/x/./y", false},
        {"mnt/sub", false, "mnt/sub", true},
        {"mnt", true, "mnt/2.0", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.installDir);
        AppFixture app;
        std::unique_ptr<BindMount> bind;
        if (c.bound) {
            MakeDirs(app.Path("Download/2.0"));
            MakeDirs(app.Path("mnt"));
            bind = std::make_unique<BindMount>(app.Path("Download/2.0"), app.Path("mnt"));
            if (!bind->Mounted())
                GTEST_SKIP() << "bind mounts need root";
        }
        const std::string ini = Ini(nginx, "[Destination]\nInstallDir=" + app.Path(c.installDir) +
                                               "\nReplicate=" + (c.replicate ? "1" : "0") + "\n");
        TfrmMain &form = app.Create(ini);
        const size_t requests = nginx.Requests().size();
        try {
            Peer(form).ProcessSection("");
            ADD_FAILURE() << "no error";
        } catch (const Exception &e) {
            EXPECT_EQ(e.Message(), "A telepítés célkönyvtára (" + app.Path(c.target) +
                                       ") a verzió letöltési könyvtárán belül van (" +
                                       app.Path("Download/2.0") + "), nem lehet frissíteni.");
        }
        // nginx logs a request once it has answered it.
        for (int i = 0; i < 200 && nginx.Requests().size() <= requests; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(nginx.Requests().size(), requests + 1) << "the version list alone";
        if (c.bound)
            EXPECT_TRUE(vardel::IsEmptyDirectory(app.Path("Download/2.0")));
        else
            EXPECT_FALSE(Exists(app.Path("Download/2.0")));
        EXPECT_EQ(ReadFile(app.Path("vardel.ini")), ini);
    }
}
