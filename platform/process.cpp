#include "process.h"

namespace vardel {

// Placeholder until the process start is built.
void ShellExecute(const std::string &, const std::string &, const std::string &) {}

} // namespace vardel
