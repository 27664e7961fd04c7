#pragma once

#include <string>

namespace vardel {

// The directory of the running executable, with its trailing separator.
std::string AppDir();
// Every byte of a file; raises EFOpenError when it cannot be opened.
std::string ReadFileToString(const std::string &fileName);
// The text without its last byte.
std::string StripLastChar(const std::string &text);
bool EndsWith(const std::string &text, const std::string &ending, bool caseSensitive);
bool StartsWith(const std::string &text, const std::string &beginning, bool caseSensitive);

} // namespace vardel
