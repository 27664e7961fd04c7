// The configuration format: any bytes parse; what a rewrite writes parses
// back to the same sections, keys and values, and rewrites to itself; a
// value that is written reads back byte for byte.
#include "rules/initext.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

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
    using vardel::TIniText;
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    TIniText first(bytes);
    const std::string written = first.Content();
    const TIniText second(written);
    if (second.Content() != written)
        std::abort(); // a rewrite must reproduce itself
    const bool utf8 = first.Encoding() == TIniText::TEncoding::Utf8 ||
                      first.Encoding() == TIniText::TEncoding::Utf8Bom;
    for (const auto &[section, key] : Names(utf8 ? written : std::string())) {
        if (first.SectionExists(section) != second.SectionExists(section))
            std::abort();
        if (first.ReadString(section, key, "\x01") != second.ReadString(section, key, "\x01"))
            std::abort();
        if (first.ReadInteger(section, key, -7) != second.ReadInteger(section, key, -7))
            std::abort();
    }
    // The input's tail as a value: written, it reads back as it was.
    const std::string value = bytes.substr(bytes.size() > 24 ? bytes.size() - 24 : 0);
    if (first.WriteString("Resource", "LastVersion", value) == TIniText::TRefusal::None &&
        TIniText(first.Content()).ReadString("Resource", "LastVersion", "\x01") != value)
        std::abort();
    return 0;
}
