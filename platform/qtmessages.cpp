#include "qtmessages.h"

#include <QString>
#include <QtGlobal>

namespace vardel {

namespace {
QtMessageHandler g_next = nullptr;
bool g_platformFallback = false;

void SkipToolkitNotices(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (IsToolkitNotice(message) || (g_platformFallback && IsPlatformFallbackNotice(message)))
        return;
    if (g_next)
        g_next(type, context, message);
}
} // namespace

bool IsToolkitNotice(const QString &message)
{
    // Only the runtime directory that is missing: one with the wrong owner
    // or permissions is worth a word.
    return (message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '")) &&
            message.endsWith(QLatin1Char('\''))) ||
           message == QLatin1String("This plugin does not support propagateSizeHints()");
}

bool IsPlatformFallbackNotice(const QString &message)
{
    return message.startsWith(QLatin1String("Could not load the Qt platform plugin \"")) &&
           message.endsWith(QLatin1String("\" even though it was found."));
}

void FilterToolkitNotices(bool platformFallback)
{
    g_platformFallback = platformFallback;
    const QtMessageHandler previous = qInstallMessageHandler(SkipToolkitNotices);
    // A second call would make the filter its own next handler.
    if (previous != SkipToolkitNotices)
        g_next = previous;
}

} // namespace vardel
