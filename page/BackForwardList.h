#pragma once

#include "view/PagePlace.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

// The back/forward list: the addresses of the pages shown, oldest first, at
// most Limit of them, the current one, and where the reader was on each.
// Entries are named by ids that stay with them while older ones are dropped
// and later ones cut off, so that whoever holds one (the page on show, the
// load under way) never fixes up a position; an id whose entry has gone
// names nothing.
class BackForwardList {
public:
    using Entry = std::int64_t;
    static constexpr Entry NoEntry = -1;
    static constexpr qsizetype Limit = 20;

    QStringList addresses() const;
    qsizetype count() const { return entries.size(); }
    // Position of the current entry; -1 while the list is empty.
    std::int64_t index() const { return currentIndex; }
    bool canGoBack() const { return currentIndex > 0; }
    bool canGoForward() const { return currentIndex < std::int64_t(entries.size()) - 1; }

    // The current entry, and those Back and Forward lead to (NoEntry where
    // there is none).
    Entry current() const { return entryAt(currentIndex); }
    Entry previous() const { return canGoBack() ? entryAt(currentIndex - 1) : NoEntry; }
    Entry next() const { return canGoForward() ? entryAt(currentIndex + 1) : NoEntry; }
    // The entry at a position, NoEntry outside the list.
    Entry entryAt(std::int64_t position) const;
    // Where an entry stands now, -1 once it has gone.
    std::int64_t positionOf(Entry entry) const;

    // Adds an address as the newest entry and makes it current: the entries
    // after the current one go first, then the oldest past Limit. An address
    // equal to the current one is added all the same.
    Entry push(const QString &address);
    // Makes an entry current; false (and nothing moves) once it has gone.
    bool moveTo(Entry entry);

    // An entry's address, empty once it has gone.
    QString address(Entry entry) const;
    // Where the reader was on an entry's page: the top of it until set, and
    // once the entry has gone; setting it on a gone entry does nothing.
    View::PagePlace place(Entry entry) const;
    void setPlace(Entry entry, const View::PagePlace &place);

private:
    struct Item {
        Entry id;
        QString address;
        View::PagePlace place;
    };
    QList<Item> entries;
    std::int64_t currentIndex = -1;
    Entry nextId = 0;
};
