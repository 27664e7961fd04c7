/*
 * Formats a date and time for log lines in the default locale's short date and long time formats;
 * the current-time variant rebuilds its text only when the second changes.
 */
#include "datetime.h"

#include <QLocale>
#include <QString>

namespace vardel {

namespace {
// The locale's long time pattern without its time-zone part: a log line
// carries local time only.
QString LongTimePattern(const QLocale &locale)
{
    QString f = locale.timeFormat(QLocale::LongFormat);
    // Removes each 't', the zone field, so "HH:mm:ss t" becomes "HH:mm:ss " and, once trimmed,
    // "HH:mm:ss".
    f.remove(QLatin1Char('t'));
    f = f.trimmed();
    if (!f.contains(QLatin1Char('s')))
        f = QStringLiteral("HH:mm:ss");
    return f;
}
} // namespace

std::string DateTimeToStr(const QDateTime &when)
{
    const QLocale locale;
    QString s = locale.toString(when.date(), QLocale::ShortFormat);
    const QTime t = when.time();
    if (t.hour() != 0 || t.minute() != 0 || t.second() != 0)
        s += QLatin1Char(' ') + locale.toString(t, LongTimePattern(locale));
    return s.toStdString();
}

std::string DateTimeToStrNow()
{
    static qint64 second = -1;
    static std::string text;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Within the same second, the stored text is returned unchanged.
    if (now != second) {
        text = DateTimeToStr(QDateTime::fromSecsSinceEpoch(now));
        second = now;
    }
    return text;
}

} // namespace vardel
