#include "gopher/RequestLine.h"

#include <algorithm>

namespace Gopher {

namespace {
bool breaksLine(QChar c)
{
    return c == u'\t' || c == u'\r' || c == u'\n';
}
} // namespace

bool breaksRequestLine(QStringView text)
{
    return std::any_of(text.begin(), text.end(), breaksLine);
}

std::optional<QByteArray> requestLine(QStringView selector, const std::optional<QString> &query)
{
    if (breaksRequestLine(selector) || (query && breaksRequestLine(*query)))
        return std::nullopt;
    QByteArray line = selector.toUtf8();
    if (query) {
        line += '\t';
        line += query->toUtf8();
    }
    line += "\r\n";
    return line;
}

QString asShownOnOneLine(QString text)
{
    for (QChar &c : text) {
        if (breaksLine(c))
            c = u' ';
    }
    return text;
}

} // namespace Gopher
