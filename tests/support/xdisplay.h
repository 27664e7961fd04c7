#pragma once

#include "servers.h"

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

// Xlib's own name for a connection; its header stays out of the tests,
// whose names (None, Status, Bool) it would take over.
struct _XDisplay;

namespace testsupport {

// A virtual X server (Xvfb) on a display number it picks itself, so that
// tests running alongside never race for one. Ended when the object goes.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    // True when Xvfb is not installed at all.
    bool Missing() const { return missing_; }
    // Empty once the server accepts clients; otherwise why it does not.
    const std::string &Failure() const { return failure_; }
    const std::string &Name() const { return name_; } // ":N"
    // The tests' own environment, with windows going to this display
    // rather than to the offscreen platform.
    std::vector<std::string> Environment() const;

private:
    TempDir dir_;
    pid_t pid_ = -1;
    bool missing_ = false;
    std::string failure_;
    std::string name_;
};

// A display name (":N") that no X server here holds or is starting to: no
// socket, no lock file. The numbers are far above those that Xvfb takes for
// tests running alongside, so none of them can take it meanwhile.
std::string UnusedDisplayName();

// An X display socket that accepts connections and never completes one, as
// a stopped or hung server, or a stranger holding its socket, does. With
// `halfReply` each connection gets the head of a setup reply, and then
// nothing. Its number is taken from the top of the range that
// UnusedDisplayName searches from the bottom.
class SilentDisplay {
public:
    explicit SilentDisplay(bool halfReply = false);
    ~SilentDisplay();
    SilentDisplay(const SilentDisplay &) = delete;
    SilentDisplay &operator=(const SilentDisplay &) = delete;
    // ":N"; empty when no socket could be made.
    const std::string &Name() const { return name_; }

private:
    void Serve();

    int fd_ = -1;
    int stopFd_ = -1;
    std::string path_;
    std::string name_;
    std::vector<int> accepted_;
    std::thread thread_;
};

using XWindow = unsigned long;

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0; // in root coordinates
};

// The test's own client of a display: finds another process's windows and
// acts on them as a user or a window manager would.
class DisplayClient {
public:
    explicit DisplayClient(const std::string &display);
    ~DisplayClient();
    DisplayClient(const DisplayClient &) = delete;
    DisplayClient &operator=(const DisplayClient &) = delete;
    bool Connected() const { return display_ != nullptr; }

    // A viewable top-level window of the process `pid`, titled `title`
    // unless that is empty; 0 when none shows up within `timeoutMs`.
    XWindow WaitForWindow(pid_t pid, const std::string &title, int timeoutMs);
    // All such windows now, bottom to top.
    std::vector<XWindow> Windows(pid_t pid, const std::string &title);
    // Whether the window asks to be kept as a dialog, as a message box does
    // (_NET_WM_WINDOW_TYPE_DIALOG), rather than as a main window.
    bool IsDialog(XWindow window);
    // False as well once the window no longer exists.
    bool Viewable(XWindow window);
    std::optional<ScreenRect> Geometry(XWindow window);
    // A text property as stored; nothing when the window lacks it.
    std::optional<std::string> Text(XWindow window, const std::string &property);
    // A real pointer click (XTEST) with the first button at a root position.
    bool Click(int x, int y);
    // What a window manager sends for the close box: WM_DELETE_WINDOW.
    bool RequestClose(XWindow window);
    // Gives the window the keyboard focus, as a window manager does for a
    // new window, and presses and releases a key there (XTEST); `key` is a
    // keysym name such as "Return".
    bool PressKey(XWindow window, const std::string &key);

private:
    std::optional<unsigned long> Cardinal(XWindow window, const std::string &property);
    std::string Title(XWindow window);

    _XDisplay *display_ = nullptr;
};

} // namespace testsupport
