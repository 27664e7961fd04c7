// The INI reader and writer: any bytes parse; what a rewrite writes parses
// back to the same sections, keys and values, and rewrites to itself.
#include "platform/inifile.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string TempPath()
{
    static const std::string path = [] {
        char tmpl[] = "/tmp/vardel-ini-fuzz-XXXXXX";
        const int fd = ::mkstemp(tmpl);
        if (fd >= 0)
            ::close(fd);
        return std::string(tmpl);
    }();
    return path;
}

void Store(const std::string &path, const std::string &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Section and key names that the text shows, by a scan of its own.
std::vector<std::pair<std::string, std::string>> Names(const std::string &text)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::string section;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
            section = line.substr(1, line.size() - 2);
        else if (!line.empty() && line[0] != ';' && line.find('=') != std::string::npos)
            out.emplace_back(section, line.substr(0, line.find('=')));
        pos = end + 1;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = TempPath();
    Store(path, std::string(reinterpret_cast<const char *>(data), size));
    try {
        vardel::TIniFile first(path);
        const std::string written = first.Content();
        Store(path, written);
        vardel::TIniFile second(path);
        if (second.Content() != written)
            std::abort(); // a rewrite must reproduce itself
        for (const auto &[section, key] : Names(first.Encoding() == vardel::TIniFile::TEncoding::Utf8 ||
                                                        first.Encoding() == vardel::TIniFile::TEncoding::Utf8Bom
                                                    ? written
                                                    : std::string())) {
            if (first.SectionExists(section) != second.SectionExists(section))
                std::abort();
            if (first.ReadString(section, key, "\x01") != second.ReadString(section, key, "\x01"))
                std::abort();
            if (first.ReadInteger(section, key, -7) != second.ReadInteger(section, key, -7))
                std::abort();
        }
    } catch (const std::exception &) {
        // A file that cannot be read is an error the program reports; no crash.
    }
    return 0;
}
