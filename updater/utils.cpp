/*
 * Helpers for the executable's directory and for reading files; ReadFirstLine reads 4096-byte
 * chunks and stops at the first line feed, so a long file is never read whole.
 */
#include "utils.h"

#include "platform/application.h"
#include "platform/exceptions.h"
#include "platform/filestream.h"
#include "platform/fileutil.h"

#include <algorithm>
#include <cerrno>

namespace vardel {

std::string AppDir() { return ExtractFilePath(ExeName()); }

std::string ReadFileToString(const std::string &fileName) { return ReadWholeFile(fileName); }

std::string ReadFirstLine(const std::string &fileName, size_t maxBytes)
{
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    std::string line;
    char chunk[4096];
    for (;;) {
        const int64_t n = stream.Read(chunk, sizeof chunk);
        if (n < 0) {
            const int err = errno;
            throw EReadError("Olvasási hiba: \"" + fileName + "\": " + SysErrorMessage(err));
        }
        const char *end = std::find(chunk, chunk + n, '\n');
        line.append(chunk, static_cast<size_t>(end - chunk));
        // Checked after each chunk, so a line past maxBytes returns "" before its feed is found.
        if (line.size() > maxBytes)
            return {};
        // A feed in this chunk ends the line; n == 0 is end of file, so a file without a feed
        // returns all of it.
        if (end != chunk + n || n == 0)
            return line;
    }
}

} // namespace vardel
