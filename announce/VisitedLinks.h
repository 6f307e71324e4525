#pragma once

#include <QObject>
#include <QSet>
#include <QString>

class Page;

// Which links of a window's pages a screen reader hears as visited: those
// whose address a page of the window has shown this session, or that stand
// on the page's back/forward list (which a restored session brings back).
// Both are at hand without reading the visit history's file, which may hold
// years of visits.
class VisitedLinks : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The links of `page`'s view are told from what it and the window's
    // other pages show.
    void attach(Page *page);
    bool contains(const QString &address) const { return shown.contains(address); }

private:
    QSet<QString> shown;
};
