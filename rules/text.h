#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vardel {

// The one ASCII case fold of the program: names in the configuration, the
// opening of a link, HTTP header names. Other bytes stay as they are, so
// positions never move.
char AsciiUpper(char c);
bool SameTextAscii(std::string_view a, std::string_view b);
bool StartsWithAscii(std::string_view text, std::string_view beginning);

// Upper-cases UTF-8 text: every letter that has an upper-case form, with no
// language-specific rule (so i becomes I, never a dotted capital).
std::string AnsiUpperCase(const std::string &text);

// Removes every character below code 33 from both ends.
std::string Trim(const std::string &text);

std::string IntToStr(int64_t value);

// A signed 32-bit decimal number as a whole: optional blanks or tabs, at most
// one sign, then one or more digits (leading zeros allowed) and nothing else.
// False, with `value` untouched, for anything else or a number out of range.
bool TryStrToInt(const std::string &text, int32_t &value);

// The text with every carriage return, alone or before a line feed, as a
// line feed: the line breaks of the messages, for what shows "\n" only.
std::string WithLineFeeds(const std::string &text);

// The text with every byte for which `escape` holds written as %HH.
std::string PercentEncode(const std::string &text, bool (*escape)(unsigned char));

// The text without its last byte.
std::string StripLastChar(const std::string &text);
// Suffix and prefix tests; without case sensitivity both sides are compared
// after AnsiUpperCase.
bool EndsWith(const std::string &text, const std::string &ending, bool caseSensitive);
bool StartsWith(const std::string &text, const std::string &beginning, bool caseSensitive);

} // namespace vardel
