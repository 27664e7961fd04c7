#include "utils.h"

#include "platform/application.h"
#include "platform/exceptions.h"
#include "platform/filestream.h"
#include "platform/fileutil.h"
#include "platform/textutil.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace vardel {

std::string AppDir() { return ExtractFilePath(ExeName()); }

std::string ReadFileToString(const std::string &fileName)
{
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    const int64_t size = stream.Size();
    std::string result;
    if (size > 0) {
        result.resize(static_cast<size_t>(size));
        stream.ReadBuffer(result.data(), result.size());
    }
    return result;
}

std::string ReadFirstLine(const std::string &fileName, size_t maxBytes)
{
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    std::string line;
    char chunk[4096];
    for (;;) {
        const int64_t n = stream.Read(chunk, sizeof chunk);
        if (n < 0)
            throw EReadError("Olvasási hiba: \"" + fileName + "\": " + SysErrorMessage(errno));
        const char *end = std::find_if(chunk, chunk + n, [](char c) { return c == '\r' || c == '\n'; });
        line.append(chunk, static_cast<size_t>(end - chunk));
        if (line.size() > maxBytes)
            return {};
        if (end != chunk + n || n == 0)
            return line;
    }
}

std::string StripLastChar(const std::string &text)
{
    return text.empty() ? text : text.substr(0, text.size() - 1);
}

namespace {
bool SameText(const std::string &a, const std::string &b, bool caseSensitive)
{
    return caseSensitive ? a == b : AnsiUpperCase(a) == AnsiUpperCase(b);
}
} // namespace

bool EndsWith(const std::string &text, const std::string &ending, bool caseSensitive)
{
    if (ending.empty())
        return true;
    const std::string tail =
        text.size() < ending.size() ? text : text.substr(text.size() - ending.size());
    return SameText(tail, ending, caseSensitive);
}

bool StartsWith(const std::string &text, const std::string &beginning, bool caseSensitive)
{
    if (text.size() < beginning.size())
        return false;
    return SameText(text.substr(0, beginning.size()), beginning, caseSensitive);
}

} // namespace vardel
