#include "gopher/SelectorAbove.h"

namespace Gopher {

bool isRootSelector(QStringView selector)
{
    for (QChar c : selector) {
        if (c != u'/')
            return false;
    }
    return true;
}

std::optional<QString> selectorAbove(QStringView selector)
{
    if (isRootSelector(selector))
        return std::nullopt;
    // A menu's own selector often ends in "/": that is not a part of its own.
    QStringView path = selector;
    while (path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    const QStringView above = slash < 0 ? QStringView() : path.first(slash + 1);
    if (isRootSelector(above))
        return QString();
    return above.toString();
}

} // namespace Gopher
