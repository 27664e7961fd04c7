#pragma once

#include "linknames.h"

namespace vardel {

// Text order of the user's locale with letter case ignored (of 9/ and 10/
// the newest is 9/); entries that compare equal keep their listing order.
void SortVersions(TStringList &list);

} // namespace vardel
