#pragma once

#include <string>
#include <vector>

namespace vardel {

// Starts a program the way the desktop shell opens a file: an executable is
// run with the parameter text split into arguments (see SplitParams; never
// through a shell), any other existing file is opened with the desktop's
// default application (xdg-open) when `desktop` says that the run has a
// display that opened; otherwise nothing happens. The program runs in
// `directory`, in a session of its own, with none of our open files, and
// outlives us; it is not waited for and a failed start is not reported.
void ShellExecute(const std::string &file, const std::string &params, const std::string &directory,
                  bool desktop);

// Splits a parameter text into arguments: blanks and tabs separate, a
// double-quoted run belongs to the argument it stands in and loses its
// quotes (so "" alone is an empty argument); nothing else is special.
std::vector<std::string> SplitParams(const std::string &params);

} // namespace vardel
