#include "announce/PageAnnouncements.h"

#include "failures/FailureNotice.h"
#include "gopher/ShownText.h"
#include "page/Page.h"
#include "view/PageView.h"
#include "view/PageViewInput.h"
#include "view/SearchSheetWindow.h"
#include "window/Announcer.h"

#include <QLineEdit>

PageAnnouncements::PageAnnouncements(Page *page, Announcer *announcer, FailureNotice *failure,
                                     std::function<bool()> isCurrent)
    : QObject(page), page(page), announcer(announcer), failure(failure), isCurrent(std::move(isCurrent))
{
    // A link's load starts within its activation: the mark is set after the
    // start has cleared it.
    connect(page, &Page::loadStarted, this, [this] { fromPage = false; });
    if (PageView *view = page->view()) {
        if (auto *input = view->findChild<PageViewInput *>())
            connect(input, &PageViewInput::linkActivated, this, [this] { fromPage = true; });
    }
    connect(page, &Page::loadFinished, this, [this] {
        PageView *view = this->page->view();
        if (!view)
            return;
        say(loadedText(view->pageTitle(), this->page->linkCount()));
        if (fromPage && this->isCurrent() && view->isVisible() && view->window()->isActiveWindow())
            view->setFocus(Qt::OtherFocusReason);
        fromPage = false;
    });
    // The failure notice has put the failure in words by now (it heard the
    // failure first); without them, the code.
    connect(page, &Page::loadFailed, this, [this](long code, const QString &detail) {
        QString words = this->failure ? this->failure->description() : QString();
        if (words.isEmpty())
            words = Gopher::shownText(detail);
        say(words.isEmpty() ? QStringLiteral("Failed (error %1)").arg(code) : QStringLiteral("Failed: %1").arg(words));
        fromPage = false;
    });
    // The prompt's sheet takes the focus itself; the reader is told what
    // it asks for.
    connect(&page->searchPrompt(), &SearchPrompt::sheetRequested, this, [this] {
        if (auto *sheet = this->page->searchPrompt().sheet())
            say(sheet->SearchTermField->accessibleDescription());
    });
}

QString PageAnnouncements::loadedText(const QString &title, qint64 links)
{
    return links == 1 ? QStringLiteral("Loaded %1, 1 link").arg(title)
                      : QStringLiteral("Loaded %1, %2 links").arg(title).arg(links);
}

void PageAnnouncements::say(const QString &text)
{
    if (announcer && isCurrent())
        announcer->announce(text);
}
