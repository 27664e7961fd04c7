#pragma once

#include <string>

namespace vardel {

// How long an X display may take to complete a connection before it counts
// as one that cannot be opened: a live one answers within milliseconds.
constexpr int kDisplayAnswerMs = 10000;

enum class TDisplayAnswer {
    daAnswered, // the connection was set up
    daFailed,   // refused or failed at once (no server, no access)
    daSilent,   // no answer within the time given: stopped, hung, or a stranger's socket
};

// Connects to the X display `name` as any client would, authorisation
// included, and disconnects. A connection that hangs is left to itself in a
// thread of its own, so that the caller never waits longer than `timeoutMs`.
TDisplayAnswer ProbeXDisplay(const std::string &name, int timeoutMs);

// Takes "xcb" out of a platform list for Qt (see QtPlatforms) when the X
// display that DISPLAY names does not complete a connection within
// `timeoutMs`: Qt would wait on it for ever, before the program could say
// anything. Returns the line that tells so, or "" when nothing was taken out.
std::string DropSilentDisplay(std::string &platforms, int timeoutMs = kDisplayAnswerMs);

} // namespace vardel
