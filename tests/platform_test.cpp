// Platform helpers with no other home: the paint rate limit, the
// replacing move and the toolkit's notices.
#include "platform/application.h"
#include "platform/displayprobe.h"
#include "platform/gui/window.h"
#include "platform/filecopy.h"
#include "platform/fileutil.h"
#include "platform/qtmessages.h"
#include "support/servers.h"
#include "support/xdisplay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

#include <sys/mount.h>

using namespace vardel;
using namespace testsupport;

namespace {
class PaintCounter : public QWidget {
public:
    int paints = 0;
    // An update was asked for since the last paint.
    bool owed = false;
    // Watching from here on; installed after the rate limit, it sees every
    // request before the limit holds one back.
    void WatchRequests() { installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == this && event->type() == QEvent::UpdateRequest)
            owed = true;
        return false;
    }
    void paintEvent(QPaintEvent *) override
    {
        ++paints;
        owed = false;
    }
};

void SpinFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Handles events until `done`, or for at most `ms`.
bool SpinUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}
} // namespace

TEST(LimitPaintRate, HoldsBackPaintsButNeverDropsTheLast)
{
    constexpr int kIntervalMs = 250;
    PaintCounter window;
    window.resize(100, 100);
    LimitPaintRate(&window, 1000 / kIntervalMs);
    window.WatchRequests();
    window.show();
    SpinFor(300);
    const int before = window.paints;
    ASSERT_GE(before, 1);
    // Many changes in quick succession, each followed by event handling.
    QElapsedTimer burst;
    burst.start();
    for (int i = 0; i < 30; ++i) {
        window.update();
        QApplication::processEvents();
    }
    // One paint at most, and one more for each interval that a loaded
    // machine let the burst outlast.
    const qint64 took = burst.elapsed();
    EXPECT_LE(window.paints - before, 1 + took / kIntervalMs) << "the burst took " << took << " ms";
    // The change held back is painted once the interval is over.
    EXPECT_TRUE(SpinUntil([&] { return !window.owed; }, 30000)) << "a change held back was never painted";
    EXPECT_GE(window.paints - before, 1);
    const int settled = window.paints;
    SpinFor(300);
    EXPECT_EQ(window.paints, settled); // nothing more to paint
}

TEST(RenameFileReplace, ReplacesAndMovesAcrossFilesystems)
{
    TempDir dir;
    WriteFile(dir / "new", "new content");
    WriteFile(dir / "old", "old content");
    ASSERT_TRUE(RenameFileReplace(dir / "new", dir / "old"));
    EXPECT_EQ(ReadFile(dir / "old"), "new content");
    EXPECT_FALSE(Exists(dir / "new"));

    MakeDirs(dir / "subdir");
    WriteFile(dir / "x", "x");
    EXPECT_FALSE(RenameFileReplace(dir / "x", dir / "subdir")); // no directory is replaced
    EXPECT_EQ(ReadFile(dir / "x"), "x");

    MakeDirs(dir / "other");
    if (::mount("tmpfs", (dir / "other").c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    WriteFile(dir / "other/target", "before");
    ASSERT_TRUE(RenameFileReplace(dir / "x", dir / "other/target"));
    EXPECT_EQ(ReadFile(dir / "other/target"), "x");
    EXPECT_FALSE(Exists(dir / "x"));
    // A file too big for the other disk: the move fails and both stay.
    WriteFile(dir / "big", std::string(2 * 1024 * 1024, 'b'));
    EXPECT_FALSE(RenameFileReplace(dir / "big", dir / "other/target"));
    EXPECT_EQ(ReadFile(dir / "other/target"), "x");
    EXPECT_TRUE(Exists(dir / "big"));
    ::umount2((dir / "other").c_str(), MNT_DETACH);
}

TEST(IsToolkitNotice, OnlyTheNoticesOfEveryHeadlessRun)
{
    struct Case {
        const char *message;
        bool notice;
    };
    const Case cases[] = {
        {"QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'", true},
        {"This plugin does not support propagateSizeHints()", true},
        {"QStandardPaths: wrong permissions on runtime directory /run/user/0, 0755 instead of 0700", false},
        {"QStandardPaths: XDG_RUNTIME_DIR points to non-existing path '/run/user/0', please create it "
         "with 0700 permissions.",
         false},
        {"This plugin does not support setParent!", false},
        {"This plugin does not support propagateSizeHints() ", false},
        {"QWidget::repaint: Recursive repaint detected", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsToolkitNotice(QString::fromUtf8(c.message)), c.notice) << c.message;
}

TEST(IsPlatformFallbackNotice, OnlyAFoundPluginThatCouldNotStart)
{
    struct Case {
        const char *message;
        bool notice;
    };
    const Case cases[] = {
        {"Could not load the Qt platform plugin \"xcb\" in \"\" even though it was found.", true},
        {"Could not load the Qt platform plugin \"wayland\" in \"/usr/lib/qt6/plugins/platforms\" even though "
         "it was found.",
         true},
        {"Could not find the Qt platform plugin \"wayland\" in \"\"", false},
        {"could not connect to display :0", false},
        {"This application failed to start because no Qt platform plugin could be initialized. Reinstalling the "
         "application may fix this problem.",
         false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsPlatformFallbackNotice(QString::fromUtf8(c.message)), c.notice) << c.message;
}

// Qt's own choice for the displays that the environment names comes first,
// then the offscreen platform; a platform the user chose is left to Qt.
TEST(QtPlatforms, QtsOwnChoiceThenOffscreen)
{
    EnvGuard guards[] = {EnvGuard("QT_QPA_PLATFORM"), EnvGuard("DISPLAY"), EnvGuard("WAYLAND_DISPLAY"),
                         EnvGuard("XDG_SESSION_TYPE")};
    struct Case {
        const char *qpa, *display, *wayland, *session; // nullptr: not set
        const char *platforms;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, "offscreen"},
        {"", "", "", "wayland", "offscreen"},
        {nullptr, ":0", nullptr, nullptr, "xcb;offscreen"},
        {nullptr, ":0", nullptr, "x11", "xcb;offscreen"},
        {nullptr, ":0", nullptr, "wayland", "wayland;xcb;offscreen"},
        {nullptr, nullptr, "wayland-0", nullptr, "wayland;offscreen"},
        {nullptr, ":0", "wayland-0", "x11", "wayland;xcb;offscreen"},
        // Qt counts a name that is set, empty or not.
        {nullptr, ":0", "", nullptr, "wayland;xcb;offscreen"},
        {nullptr, "", "wayland-0", nullptr, "wayland;xcb;offscreen"},
        {"", ":0", nullptr, nullptr, "xcb;offscreen"},
        {"xcb", nullptr, nullptr, nullptr, ""},
        {"offscreen", ":0", "wayland-0", nullptr, ""},
    };
    const auto put = [](const char *name, const char *value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    };
    for (const Case &c : cases) {
        put("QT_QPA_PLATFORM", c.qpa);
        put("DISPLAY", c.display);
        put("WAYLAND_DISPLAY", c.wayland);
        put("XDG_SESSION_TYPE", c.session);
        EXPECT_EQ(QtPlatforms(), c.platforms)
            << "QT_QPA_PLATFORM=" << (c.qpa ? c.qpa : "(unset)") << " DISPLAY=" << (c.display ? c.display : "(unset)")
            << " WAYLAND_DISPLAY=" << (c.wayland ? c.wayland : "(unset)")
            << " XDG_SESSION_TYPE=" << (c.session ? c.session : "(unset)");
    }
}

// A display that accepts the connection and then says nothing, or only half
// of its setup reply, is told from one that answers or fails, within the
// time given, and without waiting for it.
TEST(ProbeXDisplay, AnsweredFailedOrSilent)
{
    VirtualDisplay live;
    if (!live.Failure().empty())
        GTEST_SKIP() << live.Failure();
    const SilentDisplay silent, halfReply(true);
    ASSERT_NE(silent.Name(), "");
    ASSERT_NE(halfReply.Name(), "");
    // A display that answers or fails does so at once: the long wait only
    // keeps a loaded machine from passing for a silent display.
    const struct {
        const char *what;
        std::string name;
        int timeoutMs;
        TDisplayAnswer answer;
    } cases[] = {
        {"a live server", live.Name(), 60000, TDisplayAnswer::daAnswered},
        {"no server", UnusedDisplayName(), 60000, TDisplayAnswer::daFailed},
        {"a socket that never answers", silent.Name(), 500, TDisplayAnswer::daSilent},
        {"half a setup reply", halfReply.Name(), 500, TDisplayAnswer::daSilent},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProbeXDisplay(c.name, c.timeoutMs), c.answer) << c.what << " at " << c.name;
}

// Only a silent X display is taken out of the list, with a line that names
// it; Qt reports one that fails at once itself, and a platform the user
// chose (an empty list) is left alone.
TEST(DropSilentDisplay, OnlyTheXDisplayThatDoesNotAnswer)
{
    EnvGuard guard("DISPLAY");
    VirtualDisplay live;
    if (!live.Failure().empty())
        GTEST_SKIP() << live.Failure();
    const SilentDisplay silent;
    ASSERT_NE(silent.Name(), "");
    const std::string told =
        "Az X kijelző (" + silent.Name() + ") 0,5 másodperc alatt sem válaszolt; a program kijelző nélkül fut.";
    const struct {
        std::string display, platforms;
        int timeoutMs;
        std::string kept, line;
    } cases[] = {
        {silent.Name(), "xcb;offscreen", 500, "offscreen", told},
        {silent.Name(), "wayland;xcb;offscreen", 500, "wayland;offscreen", told},
        {silent.Name(), "wayland;offscreen", 500, "wayland;offscreen", ""},
        {silent.Name(), "", 500, "", ""},
        {live.Name(), "xcb;offscreen", 60000, "xcb;offscreen", ""},
        {UnusedDisplayName(), "xcb;offscreen", 60000, "xcb;offscreen", ""},
    };
    for (const auto &c : cases) {
        ::setenv("DISPLAY", c.display.c_str(), 1);
        std::string platforms = c.platforms;
        EXPECT_EQ(DropSilentDisplay(platforms, c.timeoutMs), c.line) << c.display << " " << c.platforms;
        EXPECT_EQ(platforms, c.kept) << c.display << " " << c.platforms;
    }
}
