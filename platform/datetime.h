#pragma once

#include <QDateTime>

#include <string>

namespace vardel {

// The date in the user's short date format, a blank and the time in the
// user's long time format; the blank and the time are left out at exactly
// midnight (milliseconds do not count). The formats are those of the
// default locale, which is the user's unless a test sets another.
std::string DateTimeToStr(const QDateTime &when);
// DateTimeToStr of the current time. The text is built once a second: a
// log line each millisecond should not pay for the calendar each time.
std::string DateTimeToStrNow();

} // namespace vardel
