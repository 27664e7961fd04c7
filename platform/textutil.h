#pragma once

#include <QDateTime>

#include <cstdint>
#include <string>

namespace vardel {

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

// The date in the user's short date format, a blank and the time in the
// user's long time format; the blank and the time are left out at exactly
// midnight (milliseconds do not count). The formats are those of the
// default locale, which is the user's unless a test sets another.
std::string DateTimeToStr(const QDateTime &when);
// DateTimeToStr of the current time. The text is built once a second: a
// log line each millisecond should not pay for the calendar each time.
std::string DateTimeToStrNow();

} // namespace vardel
