#pragma once

#include "linknames.h"

namespace vardel {

// One text order whatever the locale, so that every run of one install
// chooses alike: the entries without their trailing "/", upper-cased, byte by
// byte. A name sorts before its own extensions (2.0/ before 2.0.1/), and it
// is no numeric order (of 9/ and 10/ the newest is 9/, of 1.9/ and 1.10/ it
// is 1.9/). Entries that compare equal keep their listing order.
void SortVersions(TStringList &list);

} // namespace vardel
