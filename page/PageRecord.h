#pragma once

#include "page/BackForwardList.h"
#include "view/PagePlace.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// A page as it is kept while no tab shows it: in the last session's file and
// on the stack of closed tabs. It holds what brings the tab back as the
// reader left it: its back/forward list with the place on each entry, and
// the page on show (which need not be an entry: a search's results are not
// pushed), with its query and place.
struct PageRecord {
    struct Entry {
        QString address;
        View::PagePlace place;
        friend bool operator==(const Entry &, const Entry &) = default;
    };
    QList<Entry> backForward;
    // Position of the current entry; -1 while the list is empty.
    std::int64_t index = -1;
    // The page on show: the address its load was started for, a search's
    // query, and where the reader is on it. An empty address: none yet.
    QString address;
    std::optional<QString> query;
    View::PagePlace place;

    friend bool operator==(const PageRecord &, const PageRecord &) = default;

    // Whether the list and index could have come from a BackForwardList: at
    // most its Limit entries, the index on one of them (-1 only when empty).
    bool isConsistent() const;

    // The list's entries and current position.
    void takeBackForward(const BackForwardList &list);
    // A list with the recorded entries and places, the recorded one current.
    BackForwardList backForwardList() const;
};
