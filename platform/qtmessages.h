#pragma once

class QString;

namespace vardel {

// Whether a message of Qt's is one of the notices it gives on every run
// without a display (no runtime directory in the environment, a platform
// that cannot size windows): nothing the user can act on.
bool IsToolkitNotice(const QString &message);

// Whether it is Qt's word that a platform plugin it found could not be
// started. Ahead of the offscreen fallback that is no failure: the
// platform has said why itself, and the run goes on without a display.
bool IsPlatformFallbackNotice(const QString &message);

// Before the application object exists: keeps those notices off standard
// error, and those of a platform fallback when `platformFallback`, and
// hands every other message on as Qt would print it.
void FilterToolkitNotices(bool platformFallback);

} // namespace vardel
