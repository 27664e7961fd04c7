#include "versions.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>

namespace vardel {

void SortVersions(TStringList &list)
{
    QCollator collator(QLocale::system());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(false);
    std::stable_sort(list.begin(), list.end(), [&collator](const std::string &a, const std::string &b) {
        return collator.compare(QString::fromStdString(a), QString::fromStdString(b)) < 0;
    });
}

} // namespace vardel
