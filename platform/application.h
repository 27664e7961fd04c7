#pragma once

#include <string>
#include <vector>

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

// Writes a message and a line end to standard error; its carriage returns,
// which break lines in a box, break lines there too.
void WriteToStderr(const std::string &text);

// Before the application object exists: the platforms for Qt to try in
// turn (its "-platform" list), so that a display that cannot be opened
// leaves the offscreen one rather than an abort: Qt's own choice for the
// displays named in the environment, then "offscreen"; "offscreen" alone
// without any. Empty when the user chose a platform (QT_QPA_PLATFORM).
std::string QtPlatforms();

// Whether an event loop is running, so that asking it to end means
// something; a request with none running would end the next one at once.
bool EventLoopRunning();

} // namespace vardel
