// The log view of a run on a real display: it shows the newest line after
// every batch while it is at the bottom, and stays where the user scrolled.
#include "support/app.h"
#include "support/faultserver.h"
#include "support/peer.h"
#include "support/xdisplay.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace testsupport;
using vardel::Peer;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The tests run on the offscreen platform; a test that needs a real one runs
// itself again in a process of its own whose windows go to a virtual display.
bool OnRealDisplay() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

void RunAgainOnVirtualDisplay()
{
    VirtualDisplay display;
    if (display.Missing())
        GTEST_SKIP() << display.Failure();
    ASSERT_EQ(display.Failure(), "");
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::vector<std::string> environment = display.Environment();
    environment.push_back("QT_QPA_PLATFORM=xcb");
    ChildProcess child;
    child.Start({std::string(exe, static_cast<size_t>(n)),
                 std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
                environment);
    int status = -1;
    const auto end = Clock::now() + 120s;
    while (!child.Ended(&status) && Clock::now() < end)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(child.Ended(&status)) << "still running after 120 s";
    EXPECT_EQ(status, 0) << "the run on display " << display.Name() << " failed (its output is above)";
}

// One version with many small files, each a little late, so that a run logs
// line after line for seconds.
std::unique_ptr<FaultServer> SlowFilesServer()
{
    std::vector<std::string> files;
    for (int i = 0; i < 400; ++i)
        files.push_back(std::string("f").append(std::to_string(i)).append(".txt"));
    return OneVersionServer(files, [](FaultConnection &conn, const std::string &path) {
        if (path.starts_with("/program/2.0/f")) {
            std::this_thread::sleep_for(30ms);
            conn.Send(HttpAnswer("HTTP/1.1 200 OK", "data"));
        } else {
            conn.Send(HttpAnswer("HTTP/1.1 404 Not Found", ""));
        }
    });
}

// Whether the newest line is wholly in view and the scroll bar at its end.
bool ShowsNewestLine(QPlainTextEdit *memo)
{
    QTextCursor end(memo->document());
    end.movePosition(QTextCursor::End);
    const QRect line = memo->cursorRect(end);
    const QScrollBar *bar = memo->verticalScrollBar();
    return bar->value() == bar->maximum() && line.top() >= 0 && line.bottom() < memo->viewport()->height();
}

std::string Where(QPlainTextEdit *memo)
{
    const QScrollBar *bar = memo->verticalScrollBar();
    return "scroll bar at " + std::to_string(bar->value()) + " of " + std::to_string(bar->maximum()) +
           ", last line \"" + memo->document()->lastBlock().text().toStdString() + "\"";
}

// Where a click on the scroll bar pages up, in its own coordinates.
QRect PageUpArea(QScrollBar *bar)
{
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSubPage, bar);
}

// The block at the top of the view.
int TopBlock(QPlainTextEdit *memo) { return memo->cursorForPosition(QPoint(2, 2)).blockNumber(); }

} // namespace

TEST(LogView, FollowsTheNewestLineUntilTheUserScrollsUp)
{
    if (!OnRealDisplay()) {
        RunAgainOnVirtualDisplay();
        return;
    }
    DisplayClient x(std::getenv("DISPLAY"));
    ASSERT_TRUE(x.Connected());
    auto server = SlowFilesServer();
    AppFixture app;
    vardel::TfrmMain &form = app.Create("[Server]\nHost=127.0.0.1\nPort=" + std::to_string(server->Port()) +
                                        "\n[Resource]\nName=/program/\n");
    std::vector<std::string> boxes;
    vardel::SetDialogHandlerForTesting([&](const vardel::DialogRequest &r) {
        boxes.push_back(r.text);
        return vardel::mrOk;
    });
    form.timer.stop();
    // A short window: the memo shows five lines, and the first batch holds
    // at least the seven logged before the first request.
    form.resize(form.width(), 130);
    form.show();
    XWindow window = 0;
    for (const auto end = Clock::now() + 20s; !window && Clock::now() < end;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        window = x.WaitForWindow(::getpid(), "Vardel", 20);
    }
    ASSERT_NE(window, 0u) << "the window did not come on the display";

    QPlainTextEdit *memo = form.m;
    QScrollBar *bar = memo->verticalScrollBar();
    enum class Phase { Following, Shrinking, Scrolling, ScrolledUp, Back, Done };
    Phase phase = Phase::Following;
    int batches = 0; // checked in the phase so far
    int firstMaximum = -1;
    int tallViewport = -1, shorter = 0; // batches since the window got shorter
    int keptValue = -1, keptTop = -1;
    std::string problem;
    const auto fail = [&](const std::string &what) {
        problem = what + ": " + Where(memo);
        phase = Phase::Done;
        Peer(form).FAborted() = true;
    };
    const auto next = [&](Phase p) {
        phase = p;
        batches = 0;
    };
    int flushedHeight = -1;
    // Runs once the memo has taken a batch, behind it in the event queue.
    const auto check = [&] {
        // The window got shorter after the batch: the next batch tells.
        if (memo->viewport()->height() != flushedHeight)
            return;
        ++batches;
        switch (phase) {
        case Phase::Following:
            if (firstMaximum < 0)
                firstMaximum = bar->maximum();
            if (!ShowsNewestLine(memo))
                return fail("batch " + std::to_string(batches) + " is out of view");
            if (batches == 5) {
                tallViewport = memo->viewport()->height();
                form.resize(form.width(), form.height() - 20);
                next(Phase::Shrinking);
            }
            return;
        case Phase::Shrinking: {
            if (!ShowsNewestLine(memo))
                return fail("a shorter window left batch " + std::to_string(batches) + " out of view");
            if (memo->viewport()->height() >= tallViewport) {
                if (batches == 50)
                    fail("the window did not get shorter");
                return;
            }
            if (++shorter < 3)
                return;
            // A click on the scroll bar above its slider: a page up.
            const QRect above = PageUpArea(bar);
            const auto g = x.Geometry(window);
            const QPoint at = bar->mapTo(&form, above.center());
            if (above.isEmpty() || !g || !x.Click(g->x + at.x(), g->y + at.y()))
                return fail("no click on the scroll bar");
            next(Phase::Scrolling);
            return;
        }
        case Phase::Scrolling:
            if (!ShowsNewestLine(memo))
                fail("a batch before the click went out of view");
            else if (batches == 50)
                fail("the click did not scroll the memo up");
            return;
        case Phase::ScrolledUp:
            if (bar->value() != keptValue || TopBlock(memo) != keptTop)
                return fail("the view moved from block " + std::to_string(keptTop) + " at " +
                            std::to_string(keptValue) + " to block " + std::to_string(TopBlock(memo)));
            if (batches == 5) {
                // Dragged back to the bottom.
                bar->setValue(bar->maximum());
                next(Phase::Back);
            }
            return;
        case Phase::Back:
            if (!ShowsNewestLine(memo))
                return fail("back at the bottom, batch " + std::to_string(batches) + " is out of view");
            if (batches == 5) {
                next(Phase::Done);
                Peer(form).FAborted() = true;
            }
            return;
        case Phase::Done:
            return;
        }
    };
    // The click, once the scroll bar has acted on it.
    QObject::connect(bar, &QScrollBar::actionTriggered, memo, [&] {
        if (phase != Phase::Scrolling)
            return;
        QMetaObject::invokeMethod(
            memo,
            [&] {
                if (phase != Phase::Scrolling)
                    return;
                if (bar->value() >= bar->maximum())
                    return fail("the click did not scroll the memo up");
                keptValue = bar->value();
                keptTop = TopBlock(memo);
                next(Phase::ScrolledUp);
            },
            Qt::QueuedConnection);
    });
    bool queued = false;
    QObject::connect(memo->document(), &QTextDocument::contentsChanged, memo, [&] {
        flushedHeight = memo->viewport()->height();
        if (queued)
            return;
        queued = true;
        QMetaObject::invokeMethod(
            memo,
            [&] {
                queued = false;
                check();
            },
            Qt::QueuedConnection);
    });

    form.timer.start();
    // The run takes the event loop; the checks run inside it, and the abort
    // at their end closes the window.
    for (const auto end = Clock::now() + 60s; form.isVisible() && Clock::now() < end;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    EXPECT_EQ(problem, "");
    EXPECT_TRUE(phase == Phase::Done) << "the run ended before the checks: " << app.LogText();
    EXPECT_GT(firstMaximum, 0) << "the first batch fit in the view";
    EXPECT_EQ(boxes, std::vector<std::string>());
}
