#pragma once

#include <string>
#include <vector>

class QWidget;

namespace vardel {

// The process-wide facts the program reads from its host: the command line
// (as UTF-8) and the executable's path. Tests point both elsewhere.
void SetCommandLine(const std::vector<std::string> &args);
int ParamCount();                  // arguments after the program name
std::string ParamStr(int index);   // 0: the executable's path; empty when out of range

std::string ExeName();             // full path of the running executable
void SetExeNameForTesting(const std::string &path); // empty restores the real one

// Lets the event loop handle what is pending (window events, clicks).
void ProcessMessages();

// Asks the application to end its event loop; the request is remembered, so
// that the program need not start a loop at all.
void Terminate();
bool Terminated();
void ResetTerminatedForTesting();

// Paints the window at most `perSecond` times a second, however often the
// event loop is asked to handle what is pending: during a download of many
// small files painting would otherwise cost more than the download.
void LimitPaintRate(QWidget *window, int perSecond);

// True when windows reach a real screen (not the offscreen or minimal
// platforms), so a message box can be answered by someone.
bool HasRealDisplay();
// Tests make HasRealDisplay answer this; -1 restores the real answer.
void SetRealDisplayForTesting(int present);

// Before the application object exists: with no display to reach and no
// platform chosen, chooses the offscreen one.
void ChooseHeadlessWithoutDisplay();

// Whether an event loop is running, so that asking it to end means
// something; a request with none running would end the next one at once.
bool EventLoopRunning();

} // namespace vardel
