#include "textutil.h"

#include <QLocale>
#include <QString>

namespace vardel {

std::string AnsiUpperCase(const std::string &text)
{
    // Pure ASCII needs no Unicode tables, and is by far the common case.
    bool ascii = true;
    for (unsigned char c : text)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        std::string out = text;
        for (char &c : out)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    return QString::fromStdString(text).toUpper().toStdString();
}

std::string Trim(const std::string &text)
{
    size_t b = 0, e = text.size();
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
        if (magnitude > int64_t(INT32_MAX) + 1)
            return false;
    }
    const int64_t result = negative ? -magnitude : magnitude;
    if (result > INT32_MAX)
        return false;
    value = static_cast<int32_t>(result);
    return true;
}

namespace {
// The locale's long time pattern without its time-zone part: a log line
// carries local time only.
QString LongTimePattern(const QLocale &locale)
{
    QString f = locale.timeFormat(QLocale::LongFormat);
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
    if (now != second) {
        text = DateTimeToStr(QDateTime::fromSecsSinceEpoch(now));
        second = now;
    }
    return text;
}

} // namespace vardel
