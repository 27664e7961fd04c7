#include "versions.h"

#include "text.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace vardel {

void SortVersions(TStringList &list)
{
    // With its "/", a name would sort after its extensions, as "/" comes
    // after ".", "+", "_" and the blank.
    std::vector<std::string> keys;
    keys.reserve(list.size());
    for (const std::string &entry : list)
        keys.push_back(AnsiUpperCase(EndsWith(entry, "/", true) ? StripLastChar(entry) : entry));
    std::vector<size_t> order(list.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&keys](size_t a, size_t b) { return keys[a] < keys[b]; });
    TStringList sorted;
    sorted.reserve(list.size());
    for (size_t i : order)
        sorted.push_back(std::move(list[i]));
    list = std::move(sorted);
}

} // namespace vardel
