#include "utils.h"

#include "platform/application.h"
#include "platform/filestream.h"
#include "platform/fileutil.h"
#include "platform/textutil.h"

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
