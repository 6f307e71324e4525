#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

// The one line a Gopher request consists of: the selector, a TAB and the
// query for a search, CR LF.
namespace Gopher {

// Tells the user why a load was refused (a TAB, CR or LF in the selector or
// query would cut the request into more fields or lines than were meant).
inline constexpr QStringView RequestLineBrokenText =
    u"The address contains a tab or a line break, which cannot be sent to a Gopher server.";

// True for a text holding a TAB, CR or LF: in a request, each would start
// another field or another line.
bool breaksRequestLine(QStringView text);

// The request bytes (UTF-8) for a selector and an optional query; nothing
// when either would break the line.
std::optional<QByteArray> requestLine(QStringView selector, const std::optional<QString> &query);

// A text as a one-line field shows it: TAB, CR and LF as spaces. What the
// search field shows is what is sent.
QString asShownOnOneLine(QString text);

} // namespace Gopher
