#include "app.h"

namespace testsupport {

std::vector<std::string> LogMessages(const std::string &logText)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < logText.size()) {
        size_t end = logText.find("\r\n", pos);
        if (end == std::string::npos)
            end = logText.size();
        const std::string line = logText.substr(pos, end - pos);
        const size_t sep = line.find(": ");
        out.push_back(sep == std::string::npos ? line : line.substr(sep + 2));
        pos = end + 2;
    }
    return out;
}

} // namespace testsupport
