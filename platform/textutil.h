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

// The date in the user's short date format, a blank and the time in the
// user's long time format; the blank and the time are left out at exactly
// midnight.
std::string DateTimeToStr(const QDateTime &when);

} // namespace vardel
