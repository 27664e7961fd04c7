// Start-up of the main window: which configuration it opens, the help
// switches, and the log file.
#include "help/uHelp.h"
#include "platform/application.h"
#include "platform/gui/window.h"
#include "platform/exceptions.h"
#include "platform/filestream.h"
#include "support/peer.h"
#include "support/app.h"
#include "support/install.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>


using namespace vardel;
using namespace testsupport;

namespace {

// Answers the next modal help window: records what it shows, then closes it
// by its button or by its close box.
struct HelpWatcher {
    int shown = 0;
    bool readOnly = false;
    int blocks = 0;
    std::string text;
    QPointer<QWidget> window;

    void Arm(bool byButton)
    {
        QTimer::singleShot(0, [this, byButton] {
            auto *help = qobject_cast<TfrmHelp *>(QApplication::activeModalWidget());
            if (!help)
                return;
            ++shown;
            window = help;
            readOnly = help->memo->isReadOnly();
            blocks = help->memo->document()->blockCount();
            text = help->memo->toPlainText().toStdString();
            if (byButton)
                help->btnClose->click();
            else
                help->close();
        });
    }
};

// The help window is shown only where a screen could show it.
struct PretendDisplay {
    PretendDisplay() { SetRealDisplayForTesting(1); }
    ~PretendDisplay() { SetRealDisplayForTesting(-1); }
};

std::string ConstructError(AppFixture &app, const std::vector<std::string> &args)
{
    try {
        app.CreateWithArgs(args);
    } catch (const Exception &e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(Startup, ChoosesTheConfigurationFile)
{
    {
        AppFixture app;
        WriteFile(app.Path("vardel.ini"), "");
        WriteFile(app.Path("autoupdate.ini"), "");
        EXPECT_EQ(Peer(app.CreateWithArgs({})).FIni()->FileName(), app.Path("vardel.ini"));
    }
    {
        AppFixture app;
        WriteFile(app.Path("autoupdate.ini"), "");
        EXPECT_EQ(Peer(app.CreateWithArgs({})).FIni()->FileName(), app.Path("autoupdate.ini"));
    }
    {
        AppFixture app;
        TempDir elsewhere;
        WriteFile(elsewhere / "my.ini", "");
        WriteFile(app.Path("vardel.ini"), "");
        // Only the first argument counts; a help switch after it is ignored.
        EXPECT_EQ(Peer(app.CreateWithArgs({elsewhere / "my.ini", "--help"})).FIni()->FileName(),
                  elsewhere / "my.ini");
    }
}

TEST(Startup, RelativeConfigurationPathIsTakenFromTheWorkingDirectory)
{
    AppFixture app;
    TempDir cwd;
    WriteFile(cwd / "rel.ini", "");
    char *old = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(cwd.Path().c_str()), 0);
    EXPECT_EQ(Peer(app.CreateWithArgs({"rel.ini"})).FIni()->FileName(), "rel.ini");
    ASSERT_EQ(::chdir(old), 0);
    ::free(old);
}

TEST(Startup, MissingConfigurationEndsWithTheMessageAndLeavesTheLogAlone)
{
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "Nem található: vardel.ini"},
        {{"-H"}, "Nem található: -H"},
        {{"/h"}, "Nem található: /h"},
        {{"-help"}, "Nem található: -help"},
        {{"--HELP"}, "Nem található: --HELP"},
        {{"nincs.ini"}, "Nem található: nincs.ini"},
    };
    for (const auto &c : cases) {
        AppFixture app;
        EXPECT_EQ(ConstructError(app, c.args), c.message);
        EXPECT_FALSE(Exists(app.Path("Vardel.log")));
    }
    AppFixture app;
    WriteFile(app.Path("Vardel.log"), "old");
    EXPECT_EQ(ConstructError(app, {app.dir.Path()}), "Nem található: " + app.dir.Path());
    EXPECT_EQ(ReadFile(app.Path("Vardel.log")), "old");
}

TEST(Startup, HelpSwitchesShowHelpAndOpenNothing)
{
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"/?"}, {"--help", "x.ini"}}) {
        AppFixture app; // no configuration anywhere: no error either
        const PretendDisplay display;
        HelpWatcher watcher;
        watcher.Arm(true);
        TfrmMain &form = app.CreateWithArgs(args);
        EXPECT_EQ(watcher.shown, 1) << args[0];
        EXPECT_TRUE(Terminated());
        EXPECT_EQ(Peer(form).FIni(), nullptr);
        EXPECT_EQ(Peer(form).FLog(), nullptr);
        EXPECT_EQ(Peer(form).FSectionNo(), 1);
        EXPECT_FALSE(Peer(form).FAborted());
        EXPECT_FALSE(Exists(app.Path("Vardel.log")));
    }
}

TEST(HelpWindow, ShowsTheSampleReadOnlyAndFreesItselfOnEitherClose)
{
    const PretendDisplay display;
    for (bool byButton : {true, false}) {
        HelpWatcher watcher;
        watcher.Arm(byButton);
        TfrmHelp::ShowHelp();
        ASSERT_EQ(watcher.shown, 1);
        EXPECT_TRUE(watcher.readOnly);
        EXPECT_EQ(watcher.blocks, 146);
        EXPECT_EQ(watcher.text.rfind(";\n[Server]\n", std::string::npos) != std::string::npos, true);
        for (const char *line : {"[Server]", "Port=8080", "Name=/program/", "VersionPath=/program/version.txt",
                                 "LastVersionDir=2016_05_25_16_38_07/", "Replicate=0",
                                 "CheckWritable=Korvello.exe", "Run=Korvello.exe",
                                 "Params=--updated --create-desktop-icon", ";[AfterUpdate3]", "; Stb."})
            EXPECT_NE(watcher.text.find(std::string("\n") + line + "\n"), std::string::npos) << line;
        EXPECT_TRUE(watcher.window.isNull()) << "the closed window was not freed";
    }
}

TEST(MainWindow, LayoutCaptionsAndInitialState)
{
    AppFixture app;
    TfrmMain &form = app.Create("");
    EXPECT_EQ(form.windowTitle().toStdString(), "Vardel");
    EXPECT_EQ(form.btnRun->text().toStdString(), "Futtat...");
    EXPECT_EQ(form.btnAbort->text().toStdString(), "Megszakít");
    EXPECT_FALSE(form.btnRun->isEnabled());
    EXPECT_TRUE(form.btnAbort->isEnabled());
    EXPECT_TRUE(form.m->isReadOnly());
    EXPECT_EQ(form.m->document()->blockCount(), 1); // no lines
    EXPECT_EQ(form.timer.interval(), 100);
    EXPECT_TRUE(form.timer.isActive());
    EXPECT_EQ(Peer(form).FSectionNo(), 1);
    EXPECT_FALSE(Peer(form).FAborted());
    // The buttons sit side by side in the bottom panel, the bar below it.
    EXPECT_LT(form.btnRun->geometry().right(), form.btnAbort->geometry().left());
    EXPECT_EQ(form.btnRun->parentWidget(), form.pnlBottom);
    EXPECT_EQ(form.btnRun->size(), form.btnAbort->size());
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowCloseButtonHint);
    // The first focus follows the tab order: the abort button, as the run
    // button is disabled.
    form.timer.stop();
    form.show();
    form.activateWindow();
    QApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), form.btnAbort);
}

TEST(LogFile, ExistingLogKeepsItsBytesAndNewLinesFollowTheLastByte)
{
    AppFixture app;
    WriteFile(app.Path("Vardel.log"), "earlier line without break");
    TfrmMain &form = app.Create("");
    Peer(form).Log("új sor");
    const std::string log = app.LogText();
    ASSERT_EQ(log.rfind("earlier line without break", 0), 0u);
    const std::string rest = log.substr(std::string("earlier line without break").size());
    EXPECT_NE(rest.find(": új sor\r\n"), std::string::npos) << rest;
    EXPECT_EQ(rest.find('\n'), rest.size() - 1); // the new line went on the old one
}

TEST(LogFile, MissingLogIsCreatedEmpty)
{
    AppFixture app;
    app.Create("");
    ASSERT_TRUE(Exists(app.Path("Vardel.log")));
    EXPECT_EQ(ReadFile(app.Path("Vardel.log")), "");
}

TEST(LogFile, SecondInstanceIsRefused)
{
    AppFixture first;
    first.Create("");
    // A second window on the same directory cannot open the log.
    vardel::SetCommandLine({first.dir.Path() + "/vardel"});
    EXPECT_THROW(TfrmMain(), EFOpenError);
}

TEST(LogFile, FailureAfterTheConfigurationWasOpenedFreesIt)
{
    AppFixture app;
    WriteFile(app.Path("vardel.ini"), "");
    // A directory where the log should be: it can be neither opened nor created.
    MakeDirs(app.Path("Vardel.log"));
    EXPECT_THROW(app.CreateWithArgs({}), EFCreateError);
    EXPECT_EQ(app.form, nullptr);
}

// The real program: a second process finds the log held and ends at once
// with the file error, before any set runs.
TEST(Program, SecondProcessEndsWithTheFileErrorBeforeAnySet)
{
    Install inst;
    inst.WriteIni("[Server]\nHost=127.0.0.1\nPort=1\n");
    WriteFile(inst.Path("Vardel.log"), "held\r\n");
    TFileStream holder(inst.Path("Vardel.log"), fmOpenWrite | fmShareDenyWrite);
    const auto r = inst.Run();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find(inst.Path("Vardel.log")), std::string::npos) << r.output;
    EXPECT_EQ(ReadFile(inst.Path("Vardel.log")), "held\r\n");
    EXPECT_FALSE(Exists(inst.Path("BODY")));
}

TEST(Program, MissingConfigurationEndsWithNonZeroStatusAndTheMessage)
{
    Install inst;
    const auto r = inst.Run();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("Nem található: vardel.ini"), std::string::npos) << r.output;
    EXPECT_FALSE(Exists(inst.Path("Vardel.log")));
}

// Qt's own options are no options of the program: the first argument is
// the configuration's path as given.
TEST(Program, TheFirstArgumentIsReadAsGiven)
{
    Install inst;
    inst.WriteIni("[Server]\nHost=127.0.0.1\nPort=1\n");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-reverse"}, {"-style", "fusion"}, {"-platform", "xcb"},
          {"-session", "x"}}) {
        const auto r = inst.Run(args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("Nem található: " + args[0]), std::string::npos) << r.output;
        EXPECT_FALSE(Exists(inst.Path("Vardel.log")));
    }
}

// Without a screen nobody could close the help window: the sample goes to
// standard output and the program ends; without any display at all it
// runs as it does headless.
TEST(Program, WithoutADisplayHelpGoesToStandardOutput)
{
    Install inst;
    const std::string sample = ReadFile(std::string(VARDEL_SOURCE_DIR) + "/help/sample.ini");
    const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM";
    for (const std::string &environment : {std::string("QT_QPA_PLATFORM=offscreen"), noDisplay}) {
        SCOPED_TRACE(environment);
        const auto help = inst.Run({"--help"}, 20, environment, false);
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.output, sample);
    }
    const auto run = inst.Run({}, 20, noDisplay);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("Nem található: vardel.ini"), std::string::npos) << run.output;
}
