#include "versions.h"

namespace vardel {

// Placeholder until the link rules are built.
TStringList VersionCandidates(const TStringList &links) { return links; }

} // namespace vardel
