#pragma once

#include "xdisplay.h"

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Every top-level window mapped on a display from the moment this is made
// on. X tells whoever watches the root window's substructure of each map,
// so a window that shows for an instant is seen as surely as one that stays.
class MapWatch {
public:
    explicit MapWatch(const std::string &display);
    ~MapWatch();
    MapWatch(const MapWatch &) = delete;
    MapWatch &operator=(const MapWatch &) = delete;
    bool Connected() const { return display_ != nullptr; }

    struct Map {
        XWindow window = 0;
        std::optional<unsigned long> pid; // _NET_WM_PID
        std::optional<std::string> title; // _NET_WM_NAME, else WM_NAME
    };
    // Takes in the maps reported so far. A window's pid and title are read
    // when its map is taken in, and are missing once the window is gone:
    // call it often.
    void Poll();
    const std::vector<Map> &Maps() const { return maps_; }

private:
    _XDisplay *display_ = nullptr;
    std::vector<Map> maps_;
};

} // namespace testsupport
