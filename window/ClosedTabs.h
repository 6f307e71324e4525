#pragma once

#include "page/PageRecord.h"

#include <QList>
#include <QObject>

#include <optional>

// The tabs closed last, newest on top, for Reopen Closed Tab: each with its
// page's record (back/forward list, places) and where its tab stood.
class ClosedTabs : public QObject {
    Q_OBJECT
public:
    // The oldest go past this many.
    static constexpr qsizetype Limit = 25;

    struct Tab {
        PageRecord page;
        int position = -1;
    };

    using QObject::QObject;

    // A tab that never showed a page is not kept: there is nothing to reopen.
    void push(const PageRecord &page, int position);
    // The tab closed last, taken off the stack; none when it is empty.
    std::optional<Tab> pop();
    bool isEmpty() const { return tabs.isEmpty(); }
    qsizetype count() const { return tabs.size(); }
    void clear();

signals:
    // Whether there is a tab to reopen has changed (Reopen Closed Tab
    // follows it).
    void availabilityChanged(bool available);

private:
    QList<Tab> tabs; // oldest first
};
