#pragma once

#include "uMain.h"

namespace vardel {

// The entries of a version listing that may be chosen as a version.
TStringList VersionCandidates(const TStringList &links);

} // namespace vardel
