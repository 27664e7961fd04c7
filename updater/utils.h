#pragma once

#include <cstddef>
#include <string>

namespace vardel {

// The directory of the running executable, with its trailing separator.
std::string AppDir();
// Every byte of a file; raises EFOpenError when it cannot be opened.
std::string ReadFileToString(const std::string &fileName);
// The bytes of a file up to its first line feed, reading no further; "" when
// there are more than `maxBytes` of them.
// Raises EFOpenError when the file cannot be opened.
std::string ReadFirstLine(const std::string &fileName, size_t maxBytes);
} // namespace vardel
