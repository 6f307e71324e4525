#pragma once

#include "gopher/GopherItem.h"

#include <QList>
#include <QString>

#include <optional>

// Finds the menu line under a position of the rendered page. The page shows
// one line per menu item (marker, display text as View::appendShownName
// shows it, line end), so the character positions of the document follow
// from the menu text alone. The index is built once per page and looked up
// by binary search.
class MenuLineIndex {
public:
    MenuLineIndex() = default;
    // `latin1`: the page was decoded as ISO 8859-1 (not UTF-8); its items'
    // selectors then go back to the server as the bytes the menu gave.
    // `pageAddress`: the menu's own address; links to its host and port
    // stay on TLS when it came over TLS.
    explicit MenuLineIndex(const QString &menuText, bool latin1 = false, const QString &pageAddress = QString());

    // Characters of the rendered page (without the document's final end).
    qint64 renderedLength() const { return length; }
    qsizetype lineCount() const { return starts.size(); }
    // The item of the line that holds document position `position`.
    std::optional<Items::MenuItem> itemAt(qint64 position) const;
    // The line that holds a document position (-1 outside the page).
    qsizetype lineAt(qint64 position) const;
    // A line's item, its first document position and its length (without
    // its line end).
    Items::MenuItem item(qsizetype line) const;
    qint64 startOf(qsizetype line) const { return starts.at(line); }
    qint64 lengthOf(qsizetype line) const;

    // The marker the page shows in front of an item of this type that names
    // a target, and in front of this item.
    static QStringView markerOf(QChar type);
    static QStringView markerOf(const Items::MenuItem &item);

private:
    QString text;
    QList<qint64> starts;      // document position of each line
    QList<qsizetype> sources;  // where each line starts in the text
    qint64 length = 0;
    bool latin1 = false;
    Gopher::Address page;
};
