/*
 * Provides ASCII and UTF-8 text helpers: case folding and comparison, trimming, whole-string
 * integer parsing, line-break conversion and percent encoding. AsciiUpper is the one fold under
 * SameTextAscii and StartsWithAscii, so positions never shift. The case-insensitive EndsWith and
 * StartsWith go through AnsiUpperCase, which uses QString only when the text holds a byte of 0x80
 * or more.
 */
#include "text.h"

#include <QString>

namespace vardel {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameTextAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i]))
            return false;
    return true;
}

bool StartsWithAscii(std::string_view text, std::string_view beginning)
{
    return text.size() >= beginning.size() && SameTextAscii(text.substr(0, beginning.size()), beginning);
}

std::string AnsiUpperCase(const std::string &text)
{
    // Pure ASCII needs no Unicode tables, and is by far the common case.
    bool ascii = true;
    // One byte at or above 0x80 is enough to send the whole text through QString's Unicode
    // upper-casing, since it belongs to a multi-byte UTF-8 sequence.
    for (unsigned char c : text)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        std::string out = text;
        for (char &c : out)
            c = AsciiUpper(c);
        return out;
    }
    return QString::fromStdString(text).toUpper().toStdString();
}

std::string Trim(const std::string &text)
{
    size_t b = 0, e = text.size();
    // Below 33 covers the space and every control byte; bytes above 127 are kept. For "\t a \r\n"
    // only "a" remains, and all-blank text gives an empty string.
    while (b < e && static_cast<unsigned char>(text[b]) < 33)
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) < 33)
        --e;
    return text.substr(b, e - b);
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

bool TryStrToInt(const std::string &text, int32_t &value)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Empty text, blanks only or a lone sign give false with `value` untouched.
    if (i == text.size())
        return false;
    // Accumulate the magnitude in 64 bits and stop as soon as it can no
    // longer fit, so any number of leading zeros is fine.
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        magnitude = magnitude * 10 + (c - '0');
        // The limit is INT32_MAX + 1 so that "-2147483648" still parses; the same magnitude
        // without a minus is rejected just below.
        if (magnitude > int64_t(INT32_MAX) + 1)
            return false;
    }
    const int64_t result = negative ? -magnitude : magnitude;
    if (result > INT32_MAX)
        return false;
    value = static_cast<int32_t>(result);
    return true;
}

std::string WithLineFeeds(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    // A CR followed by LF is dropped and the LF kept, while a lone CR, even the last byte, becomes
    // LF: "a\r\nb\rc" gives "a\nb\nc".
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r')
            out += text[i];
        else if (i + 1 >= text.size() || text[i + 1] != '\n')
            out += '\n';
    }
    return out;
}

std::string PercentEncode(const std::string &text, bool (*escape)(unsigned char))
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (escape(u)) {
            out += '%';
            // High nibble first, upper-case hex: byte 0x2F becomes %2F.
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::string StripLastChar(const std::string &text)
{
    // Empty text is returned as is, so the size never wraps below zero.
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
    // An empty ending matches any text, even an empty one.
    if (ending.empty())
        return true;
    // A text shorter than the ending is compared whole, so substr is never given a start before
    // the text.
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
