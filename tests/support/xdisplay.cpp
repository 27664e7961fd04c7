/*
 * Runs and talks to X displays for window tests. VirtualDisplay spawns Xvfb with -displayfd and
 * learns the display number from a pipe. SilentDisplay takes an X socket name and accepts
 * connections without ever completing the handshake. DisplayClient finds top-level windows by
 * _NET_WM_PID and title, reads their geometry and properties, and injects clicks, keys and close
 * requests through XTest and client messages.
 */
#include "xdisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

extern char **environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Checks each PATH entry for an executable named `name`, falling back to /usr/bin:/bin when PATH
// is unset or empty; empty entries are skipped.
bool OnPath(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path && *path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// The program's windows vanish under the test's feet: an error about one
// is an answer ("no longer there"), not a reason for Xlib to end the tests.
int IgnoreErrors(Display *, XErrorEvent *) { return 0; }

} // namespace

VirtualDisplay::VirtualDisplay()
{
    if (!OnPath("Xvfb")) {
        missing_ = true;
        failure_ = "Xvfb is not installed (package xvfb)";
        return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        failure_ = "pipe failed";
        return;
    }
    // dup2 onto the same number would leave close-on-exec set.
    if (fds[1] == 3) {
        // F_DUPFD_CLOEXEC with minimum 4 moves the write end off 3, so the adddup2 below copies it
        // to a different number and the copy loses close-on-exec.
        fds[1] = ::fcntl(3, F_DUPFD_CLOEXEC, 4);
        ::close(3);
    }
    const std::string log = dir_ / "xvfb.log";
    // The child's stdout opens xvfb.log and stderr is duplicated from it, so both land in the file
    // quoted on failure.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    ::posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const char *argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24",
                          "-nolisten", "tcp", "-noreset", nullptr};
    const int rc = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char **>(argv), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        pid_ = -1;
        ::close(fds[0]);
        failure_ = std::string("cannot start Xvfb: ") + std::strerror(rc);
        return;
    }
    // Xvfb writes the number it took once it accepts clients.
    std::string number;
    // Reads until a newline or 20 seconds in total; the time left is recomputed before each poll,
    // so several short reads cannot stretch the wait.
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (number.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{fds[0], POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buf[32];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        number.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    const size_t eol = number.find('\n');
    // No newline, or a newline with no number before it, means no display was taken; Xvfb's log
    // goes into the message.
    if (eol == std::string::npos || eol == 0) {
        failure_ = "Xvfb did not start: " + (Exists(log) ? ReadFile(log) : std::string());
        return;
    }
    number.resize(eol);
    name_ = ":" + number;
    if (!Exists("/tmp/.X11-unix/X" + number))
        failure_ = "Xvfb took display " + name_ + " but has no socket for it";
}

VirtualDisplay::~VirtualDisplay()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    // After SIGTERM, Xvfb gets up to 300 polls 10 ms apart, about three seconds, before SIGKILL
    // and a blocking wait.
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

std::string UnusedDisplayName()
{
    // Xvfb -displayfd takes the lowest free number.
    for (int n = 400; n < 1000; ++n) {
        // A number counts as unused when neither its socket nor its lock file exists; the first
        // such number from 400 to 999 is returned, and an empty name when all are in use.
        const std::string number = std::to_string(n);
        if (!Exists("/tmp/.X11-unix/X" + number) && !Exists("/tmp/.X" + number + "-lock"))
            return ":" + number;
    }
    return {};
}

SilentDisplay::SilentDisplay(bool halfReply)
{
    ::mkdir("/tmp/.X11-unix", 01777);
    // Scans down from 999 to 700 for a number with no lock file whose socket path can be bound;
    // mode 01777 on /tmp/.X11-unix lets any user create sockets there.
    for (int n = 999; n >= 700 && name_.empty(); --n) {
        const std::string number = std::to_string(n);
        const std::string path = "/tmp/.X11-unix/X" + number;
        if (Exists("/tmp/.X" + number + "-lock"))
            continue;
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        // A socket of that name already there, live or left over, is taken.
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && ::listen(fd, 64) == 0) {
            fd_ = fd;
            path_ = path;
            name_ = ":" + number;
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
    int fds[2];
    if (!halfReply || fd_ < 0 || ::pipe2(fds, O_CLOEXEC) != 0)
        return; // the kernel accepts into the backlog, and nobody answers
    stopFd_ = fds[1];
    // Accepts every client, sends the reply head and keeps the socket open in accepted_, so the
    // client waits for the rest; a byte on the stop pipe ends the loop.
    thread_ = std::thread([this, stop = fds[0]] {
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop, POLLIN, 0}};
            // poll with -1 blocks until a client arrives or the destructor writes to the stop
            // pipe, which is checked before accepting.
            if (::poll(p, 2, -1) < 0 && errno != EINTR)
                break;
            if (p[1].revents != 0)
                break;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            // Success, protocol 11.0, and 400 bytes announced that never come.
            const unsigned char head[] = {1, 0, 11, 0, 0, 0, 100, 0};
            if (::send(c, head, sizeof head, MSG_NOSIGNAL) < 0) {
                ::close(c);
                continue;
            }
            accepted_.push_back(c);
        }
        ::close(stop);
    });
}

SilentDisplay::~SilentDisplay()
{
    // The thread is stopped and joined before accepted_ is read. The listening socket is closed
    // and its path unlinked last, which frees the display number.
    if (stopFd_ >= 0) {
        const char stop = 1;
        [[maybe_unused]] const ssize_t n = ::write(stopFd_, &stop, 1);
        thread_.join();
        ::close(stopFd_);
    }
    for (const int c : accepted_)
        ::close(c);
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
}

// Copies the tests' environment minus any display, Wayland or Qt platform setting, so the child
// reaches this Xvfb through DISPLAY alone.
std::vector<std::string> VirtualDisplay::Environment() const
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string var = *e;
        if (var.starts_with("DISPLAY=") || var.starts_with("WAYLAND_DISPLAY=") ||
            var.starts_with("QT_QPA_PLATFORM="))
            continue;
        // libxkbcommon hands strndup counted, unterminated names, which the
        // strict string check of a sanitizer build reads past.
        if (var.starts_with("ASAN_OPTIONS="))
            env.push_back(var + ":strict_string_checks=0");
        else
            env.push_back(var);
    }
    env.push_back("DISPLAY=" + name_);
    return env;
}

DisplayClient::DisplayClient(const std::string &display)
{
    XSetErrorHandler(IgnoreErrors);
    display_ = XOpenDisplay(display.c_str());
}

DisplayClient::~DisplayClient()
{
    if (display_)
        XCloseDisplay(display_);
}

XWindow DisplayClient::WaitForWindow(pid_t pid, const std::string &title, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Checks at least once even with a zero timeout, then every 20 ms; gives the first matching
    // window, or 0 when none appeared in time.
    do {
        const std::vector<XWindow> found = Windows(pid, title);
        if (!found.empty())
            return found.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < end);
    return 0;
}

std::vector<XWindow> DisplayClient::Windows(pid_t pid, const std::string &title)
{
    std::vector<XWindow> found;
    Window root = DefaultRootWindow(display_), parent = 0;
    Window *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &count))
        return found;
    // Only direct children of the root are examined; each must be viewable and carry a _NET_WM_PID
    // equal to pid, and a non-empty title must match exactly.
    for (unsigned i = 0; i < count; ++i) {
        const Window w = children[i];
        // A window without _NET_WM_PID gives an empty optional, which never equals the pid.
        if (Viewable(w) && Cardinal(w, "_NET_WM_PID") == static_cast<unsigned long>(pid) &&
            (title.empty() || Title(w) == title))
            found.push_back(w);
    }
    if (children)
        XFree(children);
    return found;
}

bool DisplayClient::Viewable(XWindow window)
{
    XWindowAttributes a;
    return XGetWindowAttributes(display_, window, &a) && a.map_state == IsViewable;
}

std::optional<ScreenRect> DisplayClient::Geometry(XWindow window)
{
    XWindowAttributes a;
    if (!XGetWindowAttributes(display_, window, &a))
        return std::nullopt;
    ScreenRect r;
    Window child;
    // The attributes give x and y relative to the parent, so the origin is translated into root
    // coordinates.
    if (!XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &r.x, &r.y, &child))
        return std::nullopt;
    r.width = a.width;
    r.height = a.height;
    return r;
}

namespace {
// A window property as X hands it over: its type, item size and items.
struct Property {
    // Frees the data Xlib returns in the destructor, so every return path of the readers releases
    // it; copying is deleted so no two objects free the same data.
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned char *data = nullptr;
    Property() = default;
    Property(const Property &) = delete;
    Property &operator=(const Property &) = delete;
    ~Property()
    {
        if (data)
            XFree(data);
    }
};

// False when the property is missing or cannot be read.
bool ReadProperty(Display *display, XWindow window, const std::string &name, long length,
                  Atom wanted, Property &p)
{
    // With True, XInternAtom only looks the atom up, so a name the server never saw means the
    // property cannot exist, and no atom is created.
    const Atom atom = XInternAtom(display, name.c_str(), True);
    unsigned long after = 0;
    return atom != None &&
           XGetWindowProperty(display, window, atom, 0, length, False, wanted, &p.type, &p.format,
                              &p.count, &after, &p.data) == Success &&
           p.type != None;
}
} // namespace

std::optional<std::string> DisplayClient::Text(XWindow window, const std::string &property)
{
    Property p;
    if (!ReadProperty(display_, window, property, 1 << 16, AnyPropertyType, p))
        return std::nullopt;
    // A property that exists but is not 8-bit gives an empty string rather than nullopt, which
    // Title takes as a found title.
    return p.format == 8 && p.data ? std::string(reinterpret_cast<char *>(p.data), p.count) : std::string();
}

std::optional<unsigned long> DisplayClient::Cardinal(XWindow window, const std::string &property)
{
    Property p;
    // Xlib hands 32-bit items over as longs.
    if (!ReadProperty(display_, window, property, 1, XA_CARDINAL, p) || p.type != XA_CARDINAL ||
        p.format != 32 || p.count != 1 || !p.data)
        return std::nullopt;
    return *reinterpret_cast<unsigned long *>(p.data);
}

bool DisplayClient::IsDialog(XWindow window)
{
    Property p;
    // Reads up to 32 atoms of the type list; the window is a dialog when
    // _NET_WM_WINDOW_TYPE_DIALOG is any of them.
    if (!ReadProperty(display_, window, "_NET_WM_WINDOW_TYPE", 32, XA_ATOM, p) || p.type != XA_ATOM ||
        p.format != 32 || !p.data)
        return false;
    const Atom dialog = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DIALOG", True);
    const auto *types = reinterpret_cast<const unsigned long *>(p.data);
    return dialog != None && std::find(types, types + p.count, dialog) != types + p.count;
}

std::string DisplayClient::Title(XWindow window)
{
    if (auto title = Text(window, "_NET_WM_NAME"))
        return *title;
    return Text(window, "WM_NAME").value_or("");
}

bool DisplayClient::Click(int x, int y)
{
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor))
        return false;
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
    // The button sees the pointer arrive before it is pressed, as under a hand.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    // The release is sent 30 ms after the press, so the pair arrives as one click.
    XTestFakeButtonEvent(display_, 1, False, 30);
    XSync(display_, False);
    return true;
}

bool DisplayClient::RequestClose(XWindow window)
{
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // An empty event mask delivers the message to the client that created the window. The returned
    // Status only says the request was sent, not that the window reacted.
    const Status sent = XSendEvent(display_, window, False, NoEventMask, &ev);
    XSync(display_, False);
    return sent != 0;
}

bool DisplayClient::PressKey(XWindow window, const std::string &key)
{
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor))
        return false;
    const KeySym sym = XStringToKeysym(key.c_str());
    // A key name Xlib does not know, or one missing from the keyboard map, gives code 0, and the
    // call returns false before touching focus.
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
    if (code == 0)
        return false;
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
    // The window learns of its focus before the key comes, as under a hand.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, 30);
    XSync(display_, False);
    return true;
}

} // namespace testsupport
