#pragma once

#include <string>

namespace vardel {

// Starts a program the way the desktop shell opens a file: an executable is
// run with the parameter text split into arguments (blanks separate, double
// quotes group; never through a shell), any other file is opened with the
// desktop's default application. Does not wait and reports nothing.
void ShellExecute(const std::string &file, const std::string &params, const std::string &directory);

} // namespace vardel
