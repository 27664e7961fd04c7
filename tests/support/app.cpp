/*
 * Helpers for checking the program's log in tests. LogMessages splits log text on CR LF into
 * messages and drops everything up to the first ": " of each line. Contains and InOrder then test
 * those messages for a single line or for an ordered subsequence.
 */
#include "app.h"

#include <algorithm>

namespace testsupport {

std::vector<std::string> LogMessages(const std::string &logText)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < logText.size()) {
        // A final line without CR LF runs to the end of the text; "a: x\r\nb: y" gives "x" and
        // "y".
        size_t end = logText.find("\r\n", pos);
        if (end == std::string::npos)
            end = logText.size();
        const std::string line = logText.substr(pos, end - pos);
        const size_t sep = line.find(": ");
        // A line without ": " is kept whole.
        out.push_back(sep == std::string::npos ? line : line.substr(sep + 2));
        // Skipping both terminator bytes; after the last line pos lands past the end, which ends
        // the loop.
        pos = end + 2;
    }
    return out;
}

bool Contains(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

::testing::AssertionResult InOrder(const std::vector<std::string> &lines,
                                   const std::vector<std::string> &expected)
{
    size_t i = 0;
    // Greedy match: a line advances i only when it equals the next expected entry, so expected
    // {"a","b"} matches lines a, x, b but not b, a.
    for (const auto &line : lines)
        if (i < expected.size() && line == expected[i])
            ++i;
    if (i == expected.size())
        return ::testing::AssertionSuccess();
    std::string all;
    for (const auto &l : lines)
        all += "  [" + l + "]\n";
    // i is the first expected entry never reached, and the whole log follows in brackets for
    // diagnosis.
    return ::testing::AssertionFailure() << "missing from here on: [" << expected[i] << "]\nlog:\n" << all;
}

} // namespace testsupport
