#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

#include <atomic>
#include <optional>

// One bookmark: an address with a title; a search result keeps its query.
struct Bookmark {
    QString id; // stable across copies of the program; empty until first saved
    QString address;
    QString title;
    std::optional<QString> query;

    // The same bookmark: by id where both have one, else by address and title.
    bool sameAs(const Bookmark &other) const;
    friend bool operator==(const Bookmark &, const Bookmark &) = default;
};
Q_DECLARE_METATYPE(Bookmark)

// The XML Bookmark Exchange Language file that desktop tools read: one
// <bookmark href=... id=...> with a <title> per bookmark, a search query in
// the bookmark's <info><metadata owner="Quillmere">.
namespace Xbel {

struct Parsed {
    bool ok = false;
    QList<Bookmark> bookmarks;
    QString error; // why the bytes are not a bookmarks file
};

// Bookmarks in folders are read too (flattened, in document order).
// A set cancel flag ends the reading early (its result is then of no use).
Parsed parse(const QByteArray &bytes, const std::atomic<bool> *cancel = nullptr);
QByteArray serialize(const QList<Bookmark> &bookmarks);

// XML cannot hold every character an address may have: control characters
// (and "%", to keep it reversible) travel percent-encoded in href and query.
QString encodeText(const QString &text);
QString decodeText(const QString &text);

} // namespace Xbel
