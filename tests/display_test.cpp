// The real program on a virtual X display, driven as a user drives it: a
// pointer click on its button, the window manager's close request, and
// what the window shows of itself.
#include "support/app.h"
#include "support/faultserver.h"
#include "support/install.h"
#include "support/mapwatch.h"
#include "support/xdisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

using namespace testsupport;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kSep(31, '-');

long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

bool WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Whether `lines` end with `tail`.
bool EndsWith(const std::vector<std::string> &lines, const std::vector<std::string> &tail)
{
    return lines.size() >= tail.size() && std::equal(tail.begin(), tail.end(), lines.end() - tail.size());
}

std::string Ini(const FaultServer &server)
{
    return "[Server]\nHost=127.0.0.1\nPort=" + std::to_string(server.Port()) + "\n[Resource]\nName=/program/\n";
}

// A server with one version, 2.0, holding big.bin, which `serveBig` sends.
std::unique_ptr<FaultServer> OneFileServer(std::function<void(FaultConnection &)> serveBig)
{
    return OneVersionServer({"big.bin"}, [serveBig](FaultConnection &conn, const std::string &path) {
        if (path == "/program/2.0/big.bin")
            serveBig(conn);
        else
            conn.Send(HttpAnswer("HTTP/1.1 404 Not Found", ""));
    });
}

// Sends `body` with its length, `chunk` bytes at a time after a pause of
// `pause` each; false when the client went away first. `beforeChunk` runs
// just before each chunk goes, with its offset.
bool SendSlowly(FaultConnection &c, const std::string &body, size_t chunk,
                std::chrono::milliseconds pause, const std::function<void(size_t)> &beforeChunk = {})
{
    if (!c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"))
        return false;
    for (size_t at = 0; at < body.size(); at += chunk) {
        std::this_thread::sleep_for(pause);
        if (beforeChunk)
            beforeChunk(at);
        if (!c.Send(body.substr(at, chunk)))
            return false;
    }
    return true;
}

// What became of the window while the program ran on.
struct Watch {
    bool ended = false;
    int status = -1;
    std::optional<Clock::time_point> goneAt; // first seen off the screen
    std::vector<std::string> logWhenGone;    // read just after that
};

// Looks every 10 ms until the program ends or `limit` passes. The window
// counts as gone only when it was off the screen while the process still
// ran afterwards.
Watch WatchUntilEnd(DisplayClient &x, XWindow window, ChildProcess &program, const Install &inst,
                    Clock::duration limit)
{
    Watch w;
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        const auto at = Clock::now();
        const bool shown = x.Viewable(window);
        if (program.Ended(&w.status)) {
            w.ended = true;
            break;
        }
        if (!shown && !w.goneAt) {
            w.goneAt = at;
            w.logWhenGone = LogMessages(inst.Log());
        }
        std::this_thread::sleep_for(10ms);
    }
    return w;
}

class OnDisplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        display = std::make_unique<VirtualDisplay>();
        if (display->Missing())
            GTEST_SKIP() << display->Failure();
        ASSERT_EQ(display->Failure(), "");
        x = std::make_unique<DisplayClient>(display->Name());
        ASSERT_TRUE(x->Connected()) << display->Name();
    }
    void TearDown() override
    {
        x.reset();
        display.reset();
    }

    // Starts the installed program on the display.
    void Start(ChildProcess &program, const Install &inst, const std::vector<std::string> &args = {})
    {
        std::vector<std::string> argv{inst.Path("vardel")};
        argv.insert(argv.end(), args.begin(), args.end());
        program.Start(argv, display->Environment());
    }

    // Starts the update of the one big file and waits until its request is
    // under way; the main window, or 0 when it did not come.
    XWindow StartTheBigFile(ChildProcess &program, const Install &inst, const FaultServer &server)
    {
        Start(program, inst);
        const std::string bigGet = BigGet(server);
        if (!WaitUntil([&] { return Contains(LogMessages(inst.Log()), bigGet); }, 30s)) {
            ADD_FAILURE() << "the big file was not asked for\n" << inst.Log();
            return 0;
        }
        return x->WaitForWindow(program.Pid(), "Vardel", 10000);
    }
    static std::string BigGet(const FaultServer &server)
    {
        return "    GET " + server.Url() + "/program/2.0/big.bin";
    }

    // A pointer click on the main window's abort button.
    bool ClickAbort(XWindow window)
    {
        const auto g = x->Geometry(window);
        // The button's middle: 155x29 at x=313, one pixel into the 33-px
        // button row, which sits on the 13-px progress bar.
        return g && x->Click(g->x + 313 + 155 / 2, g->y + g->height - 13 - 33 + 1 + 29 / 2);
    }

    std::unique_ptr<VirtualDisplay> display;
    std::unique_ptr<DisplayClient> x;
};

} // namespace

TEST_F(OnDisplay, AbortButtonCutsAnEndlessDownloadAndTheWindowStaysUntilTheProgramEnds)
{
    // Announces a gigabyte and trickles it until the client goes.
    auto server = OneFileServer([](FaultConnection &c) {
        if (c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n"))
            while (c.Send(std::string(1024, 't')))
                std::this_thread::sleep_for(50ms);
    });
    Install inst;
    inst.WriteIni(Ini(*server));
    const std::string iniBefore = inst.Ini();
    ChildProcess program;
    const std::string bigGet = BigGet(*server);
    const XWindow window = StartTheBigFile(program, inst, *server);
    ASSERT_NE(window, 0u) << "no window titled Vardel";
    ASSERT_TRUE(ClickAbort(window));
    const auto clickedAt = Clock::now();

    const Watch w = WatchUntilEnd(*x, window, program, inst, 60s);
    ASSERT_TRUE(w.ended) << "still running 60 s after the click"
                         << (w.goneAt ? ", its window gone " + std::to_string(Ms(*w.goneAt - clickedAt)) +
                                            " ms after the click"
                                      : std::string())
                         << "\n" << inst.Log();
    EXPECT_EQ(w.status, 0);
    const auto lines = LogMessages(inst.Log());
    EXPECT_TRUE(EndsWith(lines, {"DownloadDir: Megszakítva.", kSep, "Megszakítva."})) << inst.Log();
    if (w.goneAt) {
        // Only the end of the event in progress may take the window away.
        EXPECT_EQ(w.logWhenGone, lines) << "the window went before the set had ended";
    }
    // Cut, not tried again.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), bigGet), 1);
    EXPECT_FALSE(Exists(inst.Path("big.bin")));
    EXPECT_FALSE(Exists(inst.Path("Download/2.0/big.bin")));
    EXPECT_EQ(inst.Ini(), iniBefore);
}

TEST_F(OnDisplay, CloseBoxDuringASetKeepsTheWindowUntilTheUpdateIsDone)
{
    // 300 KiB over about three seconds. After its first chunk the file waits
    // for the close request, so that the request comes during the download
    // however slowly the test gets to it.
    std::string body(300 * 1024, '\0');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + i % 23);
    constexpr size_t kChunk = 10 * 1024;
    std::atomic<bool> closeSent{false}, sentWhole{false};
    // Taken before the last chunk goes: the client cannot have it sooner.
    std::atomic<Clock::rep> lastChunkAt{0};
    auto server = OneFileServer([&](FaultConnection &c) {
        sentWhole = SendSlowly(c, body, kChunk, 100ms, [&](size_t at) {
            if (at == kChunk)
                WaitUntil([&] { return closeSent.load(); }, 60s);
            if (at + kChunk >= body.size())
                lastChunkAt = Clock::now().time_since_epoch().count();
        });
    });
    // However the test ends, the server is not left waiting.
    struct Release {
        std::atomic<bool> &gate;
        ~Release() { gate = true; }
    } release{closeSent};
    Install inst;
    inst.WriteIni(Ini(*server));
    ChildProcess program;
    const XWindow window = StartTheBigFile(program, inst, *server);
    ASSERT_NE(window, 0u) << "no window titled Vardel";
    const auto closedAt = Clock::now();
    ASSERT_TRUE(x->RequestClose(window));
    closeSent = true;

    const Watch w = WatchUntilEnd(*x, window, program, inst, 60s);
    ASSERT_TRUE(w.ended) << "still running 60 s after the close request\n" << inst.Log();
    EXPECT_EQ(w.status, 0);
    // Its threads are done: what they recorded is final.
    server.reset();
    ASSERT_TRUE(sentWhole) << "the file was not sent whole";
    const Clock::time_point lastByte{Clock::duration(lastChunkAt.load())};
    ASSERT_TRUE(closedAt < lastByte) << "the close request came only after the download";
    const auto lines = LogMessages(inst.Log());
    if (w.goneAt) {
        EXPECT_TRUE(*w.goneAt > lastByte) << "the window went " << Ms(lastByte - *w.goneAt)
                                          << " ms before the file had come";
        EXPECT_EQ(w.logWhenGone, lines) << "the window went before the set had ended";
    }

    EXPECT_EQ(ReadFile(inst.Path("big.bin")), body);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), kSep) << inst.Log();
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(),
                             [](const std::string &l) { return l.find("Megszakítva") != std::string::npos; }))
        << inst.Log();
    EXPECT_NE(inst.Ini().find("LastVersion=2.0/"), std::string::npos) << inst.Ini();
}

// The window of a failed set stays until the user closes it; the program
// then ends with status 1, as an unattended run does, however it is closed.
TEST_F(OnDisplay, AFailedSetEndsTheProgramWithStatusOneOnceTheWindowIsClosed)
{
    FaultServer server([](FaultConnection &c, const std::string &, int) {
        c.Send(HttpAnswer("HTTP/1.1 404 Not Found", ""));
        return false;
    });
    for (const bool abortButton : {true, false}) {
        SCOPED_TRACE(abortButton ? "closed with the abort button" : "closed with the close box");
        Install inst;
        inst.WriteIni(Ini(server) + "VersionPath=/program/version.txt\n");
        ChildProcess program;
        Start(program, inst);
        XWindow window = 0, box = 0;
        WaitUntil([&] {
            for (const XWindow w : x->Windows(program.Pid(), "Vardel"))
                (x->IsDialog(w) ? box : window) = w;
            return window && box;
        }, 30s);
        ASSERT_NE(window, 0u) << "no main window\n" << inst.Log();
        ASSERT_NE(box, 0u) << "no error box\n" << inst.Log();
        ASSERT_TRUE(x->PressKey(box, "Return"));
        ASSERT_TRUE(WaitUntil([&] { return !x->Viewable(box); }, 10s)) << "the box was not answered";
        int status = -1;
        EXPECT_FALSE(program.Ended(&status)) << "ended with the box, status " << status;
        ASSERT_TRUE(x->Viewable(window));

        ASSERT_TRUE(abortButton ? ClickAbort(window) : x->RequestClose(window));
        ASSERT_TRUE(WaitUntil([&] { return program.Ended(&status); }, 20s)) << "still running";
        EXPECT_EQ(status, 1);
        const auto lines = LogMessages(inst.Log());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "HTTP/1.1 404 Not Found") << inst.Log();
    }
}

TEST_F(OnDisplay, HelpWindowHasABlankTitleAndItsCloseButtonEndsTheProgram)
{
    Install inst;
    ChildProcess program;
    Start(program, inst, {"--help"});
    const XWindow window = x->WaitForWindow(program.Pid(), "", 20000);
    ASSERT_NE(window, 0u) << "no help window";
    // Window managers show _NET_WM_NAME, older ones WM_NAME: both blank.
    for (const char *property : {"_NET_WM_NAME", "WM_NAME"}) {
        const std::string title = x->Text(window, property).value_or("");
        EXPECT_EQ(title.find_first_not_of(' '), std::string::npos) << property << " = \"" << title << "\"";
    }
    const auto g = x->Geometry(window);
    ASSERT_TRUE(g);
    // "Bezár" spans the bottom 20 px.
    ASSERT_TRUE(x->Click(g->x + g->width / 2, g->y + g->height - 10));
    int status = -1;
    ASSERT_TRUE(WaitUntil([&] { return program.Ended(&status); }, 10s)) << "the help window's button did not end it";
    EXPECT_EQ(status, 0);
}

TEST_F(OnDisplay, TheStartInstanceIsNeverShown)
{
    // 64 KiB over about a second and a half, so that the set runs a while.
    const std::string body(64 * 1024, 'h');
    auto server = OneFileServer([&](FaultConnection &c) { SendSlowly(c, body, 4 * 1024, 100ms); });
    Install inst;
    inst.WriteIni(Ini(*server));
    // Watching before the start, so that not even the first map goes unseen.
    MapWatch maps(display->Name());
    ASSERT_TRUE(maps.Connected());
    ChildProcess program;
    Start(program, inst);
    // No other client draws on this display: every map is the program's.
    const auto isMain = [&](const MapWatch::Map &m) {
        return m.pid == static_cast<unsigned long>(program.Pid()) && m.title == "Vardel";
    };
    int status = -1;
    WaitUntil([&] {
        maps.Poll();
        return program.Ended(&status) || !std::all_of(maps.Maps().begin(), maps.Maps().end(), isMain);
    }, 60s);
    maps.Poll();

    ASSERT_FALSE(maps.Maps().empty()) << "no window came on the screen";
    for (const auto &m : maps.Maps())
        EXPECT_TRUE(isMain(m)) << "window " << m.window << " came on the screen, titled \""
                               << m.title.value_or("(unread)") << "\", of pid "
                               << (m.pid ? std::to_string(*m.pid) : "(unread)");
    // Such a window ended the watch before the program's end.
    if (HasFailure())
        return;
    ASSERT_TRUE(program.Ended(&status)) << "still running\n" << inst.Log();
    EXPECT_EQ(status, 0) << inst.Log();
    // The whole set ran while the windows were watched.
    EXPECT_EQ(ReadFile(inst.Path("big.bin")), body);
    EXPECT_NE(inst.Ini().find("LastVersion=2.0/"), std::string::npos) << inst.Ini();
}
