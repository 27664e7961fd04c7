#pragma once

class QString;

namespace vardel {

// Whether a message of Qt's is one of the notices it gives on every run
// without a display (no runtime directory in the environment, a platform
// that cannot size windows): nothing the user can act on.
bool IsToolkitNotice(const QString &message);

// Before the application object exists: keeps those notices off standard
// error, and hands every other message on as Qt would print it.
void FilterToolkitNotices();

} // namespace vardel
