#include "displayprobe.h"

#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace vardel {

TDisplayAnswer ProbeXDisplay(const std::string &name, int timeoutMs)
{
    // Shared with the thread, which may outlive this call by far.
    struct TProbe {
        std::mutex lock;
        std::condition_variable done;
        std::optional<bool> opened;
    };
    const auto probe = std::make_shared<TProbe>();
    try {
        std::thread([probe, name] {
            xcb_connection_t *c = xcb_connect(name.c_str(), nullptr);
            const bool opened = xcb_connection_has_error(c) == 0;
            xcb_disconnect(c);
            const std::lock_guard<std::mutex> hold(probe->lock);
            probe->opened = opened;
            probe->done.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        // No thread to wait with: Qt tries the display as it always did.
        return TDisplayAnswer::daAnswered;
    }
    std::unique_lock<std::mutex> hold(probe->lock);
    if (!probe->done.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                              [&] { return probe->opened.has_value(); }))
        return TDisplayAnswer::daSilent;
    return *probe->opened ? TDisplayAnswer::daAnswered : TDisplayAnswer::daFailed;
}

std::string DropSilentDisplay(std::string &platforms, int timeoutMs)
{
    // The list always ends with the offscreen platform, so xcb is followed
    // by a ";" wherever it stands.
    const size_t at = (";" + platforms).find(";xcb;");
    const char *display = std::getenv("DISPLAY");
    // A display that fails at once is Qt's to report, as it always was.
    if (at == std::string::npos || !display || ProbeXDisplay(display, timeoutMs) != TDisplayAnswer::daSilent)
        return "";
    platforms.erase(at, std::strlen("xcb;"));
    std::string seconds = std::to_string(timeoutMs / 1000);
    if (timeoutMs % 1000 != 0)
        seconds.append(",").append(std::to_string(timeoutMs % 1000 / 100));
    return "Az X kijelző (" + std::string(display) + ") " + seconds +
           " másodperc alatt sem válaszolt; a program kijelző nélkül fut.";
}

} // namespace vardel
