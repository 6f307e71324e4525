#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class Announcer;
class FailureNotice;
class Page;

// What a screen reader is told of one page: "Loaded <title>, N links" when
// a load is shown, the failure in its words, the search prompt as it opens.
// Only the page on show is heard (`isCurrent`); a page behind another says
// nothing. After a load started from the page itself (a link), the focus
// goes back to the page, where the reader was.
class PageAnnouncements : public QObject {
    Q_OBJECT

public:
    PageAnnouncements(Page *page, Announcer *announcer, FailureNotice *failure, std::function<bool()> isCurrent);

    // The words of a shown load: "Loaded Top menu, 6 links".
    static QString loadedText(const QString &title, qint64 links);

private:
    void say(const QString &text);

    Page *page;
    QPointer<Announcer> announcer;
    QPointer<FailureNotice> failure;
    std::function<bool()> isCurrent;
    // The load under way was started by a link of the page.
    bool fromPage = false;
};
